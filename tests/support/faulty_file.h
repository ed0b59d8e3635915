#pragma once
// An archive file in memory whose writes start failing after a number of
// bytes, as a full disk, a transient error or a device that went away; or
// whose writes fail a few in a row at a given write; or that refuses a
// number of directory writes, or cannot tell its length.
#include <cerrno>
#include <string>
#include <vector>

#include "zip/ZipException.h"
#include "zip/ZipMemFile.h"

class FaultyFile : public CZipMemFile {
public:
    enum Model {
        healthy,
        fullDisk,   // nothing grows past the length the file had when it filled
        transient,  // the one write that crosses the budget fails
        deviceGone,  // from the budget on every write, read and cut fails
        writesFail   // from the budget on every write fails; reads and cuts work
    };

    FaultyFile() : CZipMemFile(65536) {}

    void Arm(Model model, unsigned long long budget) {
        m_model = model;
        m_budget = budget;
        m_tripped = false;
    }
    void Disarm() {
        m_model = healthy;
        m_refusals = 0;
        m_lengthFails = false;
        m_failCount = 0;
    }
    // Of the writes from now on, number `first` (0: the next one) and the
    // `count` - 1 after it fail with EIO, each putting down nothing, or the
    // first half of its bytes with `half`; the writes after them work.
    void FailWrites(unsigned long long first, int count, bool half = false) {
        m_failFirst = m_writes + first;
        m_failCount = count;
        m_failHalf = half;
    }
    // Write calls so far, failed ones included.
    unsigned long long Writes() const { return m_writes; }
    // The next `count` writes of a directory (a write that starts with a
    // central header or an end record) fail, putting nothing down.
    void RefuseDirectoryWrites(int count) { m_refusals = count; }
    int RefusalsLeft() const { return m_refusals; }
    // GetLength throws, as a file object whose size cannot be asked.
    void FailLength(bool fail) { m_lengthFails = fail; }
    // What a kill right after a write or a cut would leave, and what that
    // write put down where (nothing for a cut).
    struct KillPoint {
        std::string image;
        unsigned long long at = 0;
        std::string written;
    };
    // From now on every write and every cut adds its kill point to `points`
    // (null stops).
    void RecordKillPoints(std::vector<KillPoint>* points) { m_points = points; }
    bool Tripped() const { return m_tripped; }
    unsigned long long Written() const { return m_written; }
    std::string Image() const { return std::string(GetData(), size_t(CZipMemFile::GetLength())); }
    void Load(const std::string& bytes) {
        SetLength(0);
        SeekToBegin();
        CZipMemFile::Write(bytes.data(), unsigned(bytes.size()));
        SeekToBegin();
    }

    void Write(const void* buffer, unsigned count) override {
        const char* p = static_cast<const char*>(buffer);
        const unsigned long long write = m_writes++;
        if (write >= m_failFirst && write - m_failFirst < (unsigned long long)m_failCount) {
            Put(p, m_failHalf ? count / 2 : 0);
            Fail(EIO);
        }
        if (m_refusals > 0 && count >= 4 && p[0] == 'P' && p[1] == 'K' &&
            ((p[2] == 1 && p[3] == 2) || (p[2] == 5 && p[3] == 6))) {
            --m_refusals;
            Fail(EIO);
        }
        if ((m_model == deviceGone || m_model == writesFail) && m_tripped) Fail(EIO);
        if (m_model != healthy && !m_tripped && m_written + count > m_budget) {
            m_tripped = true;
            const unsigned fits = unsigned(m_budget - m_written);
            // A full disk still takes writes inside what the file holds.
            m_capacity = GetLength() > GetPosition() + fits ? GetLength() : GetPosition() + fits;
            if (m_model != fullDisk) {
                Put(p, fits);
                Fail(EIO);
            }
        }
        if (m_model == fullDisk && m_tripped && GetPosition() + count > m_capacity) {
            const unsigned long long pos = GetPosition();
            if (pos < m_capacity) Put(p, unsigned(m_capacity - pos));
            Fail(ENOSPC);
        }
        const unsigned long long at = GetPosition();
        Put(p, count);
        if (m_points) m_points->push_back({Image(), at, std::string(p, count)});
    }
    unsigned Read(void* buffer, unsigned count) override {
        if (m_model == deviceGone && m_tripped) Fail(EIO);
        return CZipMemFile::Read(buffer, count);
    }
    unsigned long long GetLength() const override {
        if (m_lengthFails) CZipException::Throw(EIO, "faulty");
        return CZipMemFile::GetLength();
    }
    void SetLength(unsigned long long length) override {
        if (m_model == deviceGone && m_tripped) Fail(EIO);
        if (m_model == fullDisk && m_tripped && length > m_capacity) Fail(ENOSPC);
        CZipMemFile::SetLength(length);
        if (m_points) m_points->push_back({Image(), length, std::string()});
    }

private:
    void Put(const char* p, unsigned count) {
        CZipMemFile::Write(p, count);
        m_written += count;
    }
    [[noreturn]] void Fail(int code) { CZipException::Throw(code, "faulty"); }

    Model m_model = healthy;
    unsigned long long m_budget = 0;
    unsigned long long m_written = 0;
    unsigned long long m_capacity = 0;
    bool m_tripped = false;
    int m_refusals = 0;
    std::vector<KillPoint>* m_points = nullptr;
    unsigned long long m_writes = 0, m_failFirst = 0;
    int m_failCount = 0;
    bool m_failHalf = false;
    bool m_lengthFails = false;
};
