/*
 * Keeps an ordered list of extra-field records and converts it to and from the byte form stored in
 * zip headers, each record being a 16-bit header ID, a 16-bit data length and that many data
 * bytes. Parse walks a byte range record by record through CZipExtraData::Read, Write lays the
 * records back to back through CZipExtraData::Write, and GetTotalSize gives the buffer size Write
 * needs. The field owns every record pointer, so removal, Clear and assignment delete them.
 */
#include "ZipExtraField.h"

#include <cstring>
#include <memory>

#include "BytesWriter.h"
#include "ZipStorage.h"

using ZipLib::CBytesWriter;

bool CZipExtraData::Read(const char* buffer, unsigned short available) {
    if (available < 4) return false;
    CBytesWriter::ReadBytes(m_uHeaderID, buffer);
    unsigned short size;
    CBytesWriter::ReadBytes(size, buffer + 2);
    // The declared length must fit in what follows the four-byte head: with available 10, a size
    // of 7 is rejected and 6 is accepted.
    if (size > available - 4) return false;
    m_data.Allocate(size);
    if (size) std::memcpy(m_data.GetBuffer(), buffer + 4, size);
    return true;
}

// buffer must hold GetTotalSize() bytes: the ID and length first, then the data.
int CZipExtraData::Write(char* buffer) const {
    CBytesWriter::WriteBytes(buffer, m_uHeaderID);
    CBytesWriter::WriteBytes(buffer + 2, (unsigned short)m_data.GetSize());
    if (m_data.GetSize()) std::memcpy(buffer + 4, m_data.GetBuffer(), m_data.GetSize());
    return GetTotalSize();
}

const CZipArray<unsigned short> CZipExtraField::m_aNoSizeExtraHeadersID;

CZipExtraField& CZipExtraField::operator=(const CZipExtraField& other) {
    // Without this check, Clear would delete the records that are about to be copied.
    if (this == &other) return *this;
    Clear();
    for (const CZipExtraData* extra : other.m_aData) m_aData.Add(new CZipExtraData(*extra));
    return *this;
}

CZipExtraData* CZipExtraField::CreateNew(unsigned short headerID, int& index, bool append) {
    CZipExtraData* extra = new CZipExtraData(headerID);
    if (append) {
        index = int(m_aData.Add(extra));
    } else {
        // Prepending shifts the index of every existing record up by one.
        m_aData.InsertAt(0, extra);
        index = 0;
    }
    return extra;
}

// Returns the first match only; index is left untouched when nothing matches.
CZipExtraData* CZipExtraField::Lookup(unsigned short headerID, int& index) const {
    for (size_t i = 0; i < m_aData.size(); ++i) {
        if (m_aData[i]->GetHeaderID() == headerID) {
            index = int(i);
            return m_aData[i];
        }
    }
    return nullptr;
}

void CZipExtraField::Remove(unsigned short headerID) {
    // Walking from the end lets RemoveAt close the gap without skipping the next record to check.
    for (size_t i = m_aData.size(); i-- > 0;)
        if (m_aData[i]->GetHeaderID() == headerID) RemoveAt(int(i));
}

void CZipExtraField::RemoveAt(int index) {
    delete m_aData.at(size_t(index));
    m_aData.RemoveAt(size_t(index));
}

void CZipExtraField::Clear() {
    for (CZipExtraData* extra : m_aData) delete extra;
    m_aData.RemoveAll();
}

bool CZipExtraField::IsInternal(unsigned short headerID) {
    switch (headerID) {
    case hidZip64:
    case hidNtfs:
    case hidInternal5A4C:
    case hidUnicodeComment:
    case hidUnicodePath:
    case hidWinZipAes: return true;
    default: return false;
    }
}

void CZipExtraField::RemoveInternalHeaders() {
    for (size_t i = m_aData.size(); i-- > 0;)
        if (IsInternal(m_aData[i]->GetHeaderID())) RemoveAt(int(i));
}

void CZipExtraField::RemoveInternalLocalHeaders() {
    // Zip64, NTFS and 5A4C records stay; only the Unicode comment, Unicode path and AES records
    // go.
    for (size_t i = m_aData.size(); i-- > 0;) {
        switch (m_aData[i]->GetHeaderID()) {
        case hidUnicodeComment:
        case hidUnicodePath:
        case hidWinZipAes: RemoveAt(int(i)); break;
        default: break;
        }
    }
}

int CZipExtraField::GetTotalSize() const {
    int total = 0;
    for (const CZipExtraData* extra : m_aData) total += extra->GetTotalSize();
    return total;
}

bool CZipExtraField::Read(CZipStorage* storage, unsigned short size) {
    if (size == 0) return true;
    CZipAutoBuffer buffer(size);
    storage->Read(buffer, size, true);
    return Parse(buffer, size);
}

bool CZipExtraField::Parse(const char* bytes, unsigned size) {
    // The list is replaced; when a record is malformed, the records parsed before it stay in the
    // list.
    Clear();
    unsigned pos = 0;
    while (pos < size) {
        // The unique_ptr frees a record that fails to read before it is ever added.
        std::unique_ptr<CZipExtraData> extra(new CZipExtraData());
        const unsigned left = size - pos;
        // Read takes a 16-bit count, and one record never exceeds 4 + 65535 bytes, so capping
        // 70000 remaining bytes to 65535 still parses the record.
        if (!extra->Read(bytes + pos, (unsigned short)(left > 0xFFFF ? 0xFFFF : left))) return false;
        pos += unsigned(extra->GetTotalSize());
        m_aData.Add(extra.release());
    }
    return pos == size;
}

void CZipExtraField::Write(char* buffer) const {
    for (const CZipExtraData* extra : m_aData) buffer += extra->Write(buffer);
}

bool CZipExtraField::HasSize(unsigned short headerID) {
    for (unsigned short id : m_aNoSizeExtraHeadersID)
        if (id == headerID) return false;
    return true;
}
