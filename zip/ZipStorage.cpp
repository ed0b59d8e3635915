/*
 * Implements the archive's storage layer, which runs on the caller's file or on an internal file
 * opened from a path. Open allocates the one write buffer, and every Write passes through it.
 * Flush, WriteAt and FlushAt put the buffer's bytes into the file. Reads must return the exact
 * count asked for; in segmented archives a read or a seek moves on across volume ends. Offsets on
 * volume 0 are shifted by the bytes that stand before the archive. Close or a failed Open releases
 * the buffer and resets the state, so Open must come before any Read or Write.
 */
#include "ZipStorage.h"

#include <cstring>

#include "ZipException.h"
#include "ZipSegmCallback.h"
#include "ZipSplitNamesHandler.h"

const char CZipStorage::m_gszExtHeaderSignat[] = {0x50, 0x4B, 0x07, 0x08};

namespace {
// Open-mode bits of the archive.
enum { omOpen = 0x01, omReadOnly = 0x02, omCreate = 0x04, omAppend = 0x08, omSegmented = 0x700 };
}

// The split-names handler and the size cache are nulled here because Initialize does not touch
// them; the destructor's two clears then act on null when nothing was ever set.
CZipStorage::CZipStorage() : m_pSplitNamesHandler(nullptr), m_pCachedSizes(nullptr), m_bAutoDeleteSplitNamesHandler(false) {
    Initialize();
}

CZipStorage::~CZipStorage() {
    ClearSplitNames();
    ClearCachedSizes();
}

void CZipStorage::Initialize() {
    m_pFile = nullptr;
    m_uSplitData = 0;
    m_uBytesInWriteBuffer = 0;
    m_uCurrentVolSize = 0;
    m_uBytesWritten = 0;
    // A closed storage holds this volume number; each Open path replaces it with 0 once the file
    // is usable.
    m_uCurrentVolume = 0xFFFF;
    m_uBytesBeforeZip = 0;
    m_iWriteBufferSize = 65536;
    m_iLocateBufferSize = 32768;
    m_pSpanChangeVolumeFunc = nullptr;
    m_pSplitChangeVolumeFunc = nullptr;
    m_pChangeVolumeFunc = nullptr;
    m_szArchivePath.Empty();
    m_state = 0;
}

void CZipStorage::AbandonOpen() {
    m_pWriteBuffer.Release();
    m_pFile = nullptr;
    m_state = 0;
    m_uCurrentVolume = 0xFFFF;
}

// The state starts as opened only. With the create bit, adding append keeps the file's bytes and
// seeks to their end; create alone cuts the file to zero. Without create, the file is an existing
// archive, and it is read-only only when both the open and read-only bits are set.
void CZipStorage::Open(CZipAbstractFile& file, int openMode, bool autoClose) {
    ZipLib::CBitFlag mode(openMode);
    // The buffer is allocated before anything can throw, which is why AbandonOpen releases it.
    m_pWriteBuffer.Allocate(unsigned(m_iWriteBufferSize));
    m_uBytesInWriteBuffer = 0;
    m_uDataEnd = ~0ull;
    m_state = stateOpened;
    if (autoClose) m_state.Set(stateAutoClose);
    m_pFile = &file;
    try {
        if (mode.IsSetAny(omCreate)) {
            m_uCurrentVolume = 0;
            if (mode.IsSetAll(omCreate | omAppend)) m_pFile->SeekToEnd();
            else m_pFile->SetLength(0);
        } else {
            m_state.Set(stateExisting);
            if (mode.IsSetAll(omOpen | omReadOnly)) m_state.Set(stateReadOnly);
            m_pFile->SeekToBegin();
        }
    } catch (...) {
        // A file that cannot be positioned leaves the storage closed.
        AbandonOpen();
        throw;
    }
}

void CZipStorage::Open(const char* path, int openMode, unsigned long long volumeSize) {
    ZipLib::CBitFlag mode(openMode);
    m_uCurrentVolume = 0xFFFF;
    m_pWriteBuffer.Allocate(unsigned(m_iWriteBufferSize));
    m_uBytesInWriteBuffer = 0;
    m_uDataEnd = ~0ull;
    m_state = stateOpened | stateAutoClose;
    m_szArchivePath = path;
    m_pChangeVolumeFunc = nullptr;
    m_pFile = &m_internalfile;
    try {
        // Any bit of the segmented mask together with create hands the whole open to
        // OpenNewSegmented, skipping the single-file open below.
        if (mode.IsSetAny(omCreate) && mode.IsSetAny(omSegmented)) {
            OpenNewSegmented(mode, volumeSize);
            return;
        }
        unsigned flags;
        if (mode.IsSetAny(omCreate)) {
            m_uCurrentVolume = 0;
            flags = mode.IsSetAll(omCreate | omAppend) ? (CZipFile::modeReadWrite | CZipFile::modeNoTruncate)
                                                       : (CZipFile::modeReadWrite | CZipFile::modeCreate);
        } else {
            m_state.Set(stateExisting);
            if (mode.IsSetAll(omOpen | omReadOnly)) {
                m_state.Set(stateReadOnly);
                flags = CZipFile::modeRead | CZipFile::modeNoTruncate;
            } else {
                flags = CZipFile::modeReadWrite | CZipFile::modeNoTruncate;
            }
            m_uCurrentVolume = 0;
        }
        // The file is always opened with shareDenyWrite, whatever mode was chosen above.
        m_internalfile.Open(path, flags | CZipFile::shareDenyWrite, true);
        if (mode.IsSetAll(omCreate | omAppend)) m_internalfile.SeekToEnd();
        // An existing segmented archive is set up only after its first file has opened.
        if (!mode.IsSetAny(omCreate) && mode.IsSetAny(omSegmented)) OpenExistingSegmented(mode);
    } catch (...) {
        // Close errors are swallowed so that the original exception is the one rethrown.
        if (!m_internalfile.IsClosed()) {
            try {
                m_internalfile.Close();
            } catch (...) {
            }
        }
        ClearSplitNames();
        ClearCachedSizes();
        AbandonOpen();
        throw;
    }
}

// An unsegmented archive throws 201 on any short read. A segmented one that hits a volume's end
// opens the next volume and keeps filling, unless the block must come whole: then a short read
// throws, since such a block never spans volumes.
unsigned CZipStorage::Read(void* buffer, unsigned size, bool atOnce) {
    if (size == 0) return 0;
    char* p = static_cast<char*>(buffer);
    // Split and spanned volumes never cut a block that must come at once;
    // a binary-split archive is one stream cut anywhere.
    const bool whole = atOnce && !IsBinarySplit();
    unsigned got = 0;
    while (got < size) {
        unsigned n = m_pFile->Read(p + got, size - got);
        if (n == 0) {
            if (!IsSegmented() || (whole && got > 0)) ThrowError(CZipException::badZipFile);
            ChangeVolume();
            continue;
        }
        got += n;
        if (got < size && (!IsSegmented() || whole)) ThrowError(CZipException::badZipFile);
    }
    return got;
}

unsigned CZipStorage::Write(const void* buffer, unsigned size, bool atOnce) {
    const char* p = static_cast<const char*>(buffer);
    if (!IsSegmented()) {
        WriteInternalBuffer(p, size);
        return size;
    }
    // AssureFree(size) moves on to a volume with room for the whole block before it is buffered.
    // Otherwise the data goes out piecewise, each piece only as large as the room AssureFree(1)
    // reports.
    if (atOnce && !IsBinarySplit()) {
        AssureFree(size);
        WriteInternalBuffer(p, size);
        return size;
    }
    unsigned left = size;
    while (left > 0) {
        unsigned room = AssureFree(1);
        unsigned n = left < room ? left : room;
        WriteInternalBuffer(p, n);
        p += n;
        left -= n;
    }
    return size;
}

// Copies as much as fits, flushing when the buffer is full. With a 65536-byte buffer holding 65000
// bytes, a 1000-byte write copies 536 bytes, flushes, then copies the other 464.
void CZipStorage::WriteInternalBuffer(const char* buffer, unsigned size) {
    while (size > 0) {
        unsigned room = GetFreeInBuffer();
        if (room == 0) {
            Flush();
            room = GetFreeInBuffer();
        }
        unsigned n = size < room ? size : room;
        std::memcpy(m_pWriteBuffer.GetBuffer() + m_uBytesInWriteBuffer, buffer, n);
        m_uBytesInWriteBuffer += n;
        buffer += n;
        size -= n;
    }
}

void CZipStorage::Flush() {
    if (m_uBytesInWriteBuffer) {
        // If the file write throws, the byte count is not zeroed, so the waiting bytes survive for
        // another try.
        m_pFile->Write(m_pWriteBuffer.GetBuffer(), m_uBytesInWriteBuffer);
        // Only segmented archives count written bytes; spanned ones also refresh the volume size
        // from the device's free space.
        if (IsSegmented()) m_uBytesWritten += m_uBytesInWriteBuffer;
        m_uBytesInWriteBuffer = 0;
        if (IsSpanned()) m_uCurrentVolSize = GetFreeVolumeSpace();
    }
}

// Every attempt seeks again, so a retry overwrites what a failed try left at the same offset. With
// tries of 1 or less, the first failure is rethrown.
void CZipStorage::WriteAt(unsigned long long offset, const void* data, unsigned size, int tries) {
    for (int attempt = 1;; ++attempt) {
        try {
            Seek(offset);
            m_pFile->Write(data, size);
            return;
        } catch (...) {
            if (attempt >= tries) throw;
        }
    }
}

// A failed Flush keeps its bytes (see Flush), so each retry writes the same bytes at the same
// offset.
void CZipStorage::FlushAt(unsigned long long offset, int tries) {
    for (int attempt = 1;; ++attempt) {
        try {
            Seek(offset);
            Flush();
            return;
        } catch (...) {
            if (attempt >= tries) throw;
        }
    }
}

bool CZipStorage::Holds(unsigned long long offset, const void* data, unsigned size) {
    try {
        CZipAutoBuffer read(size);
        Seek(offset);
        // A file that ends before size bytes are read yields false rather than a partial
        // comparison.
        for (unsigned got = 0; got < size;) {
            const unsigned n = m_pFile->Read(read + got, size - got);
            if (n == 0) return false;
            got += n;
        }
        return std::memcmp(read, data, size) == 0;
    } catch (...) {
        return false;
    }
}

void CZipStorage::FlushFile() {
    // An archive changed in place is not forced to the device: that wait
    // grows with all the data a change moved, a kill loses nothing without
    // it (the page cache outlives the process), and zip does not sync either.
    if (!IsReadOnly() && !IsExisting()) m_pFile->Flush();
}

unsigned long long CZipStorage::GetPosition() const {
    // Example: on volume 0, a file position of 100, 20 waiting bytes and 30 bytes before the
    // archive give a position of 90.
    unsigned long long pos = m_pFile->GetPosition() + m_uBytesInWriteBuffer;
    // Binary-split offsets are offsets of the whole stream.
    if (IsBinarySplit()) return pos + GetVolumesOffset(m_uCurrentVolume) - m_uBytesBeforeZip;
    if (m_uCurrentVolume == 0) pos -= m_uBytesBeforeZip;
    return pos;
}

unsigned long long CZipStorage::Seek(unsigned long long offset, SeekType type) {
    if (type == seekCurrent) {
        if (!IsExistingSegmented()) return m_pFile->Seek((long long)offset, CZipAbstractFile::current);
        // Forward over the ends of volumes.
        for (;;) {
            unsigned long long pos = m_pFile->GetPosition();
            unsigned long long left = m_pFile->GetLength() - pos;
            // Example: an offset of 500 with 200 bytes left in the current volume opens the next
            // volume and goes on for the remaining 300.
            if (offset <= left) return m_pFile->SafeSeek(pos + offset, true);
            offset -= left;
            ChangeVolume();
        }
    }
    if (type == seekFromBeginning && IsExistingSegmented() && IsBinarySplit()) {
        SeekInVolumes(offset + m_uBytesBeforeZip);
        return offset;
    }
    // Only volume 0 carries the bytes before the archive, so only there is the offset shifted.
    if (m_uCurrentVolume == 0 && m_uBytesBeforeZip != 0) offset += m_uBytesBeforeZip;
    return m_pFile->SafeSeek(offset, type == seekFromBeginning);
}

unsigned long long CZipStorage::GetLastDataOffset() {
    // A data end that has been set overrides the file's length.
    if (m_uDataEnd != ~0ull) return m_uDataEnd;
    if (IsExistingSegmented() && IsBinarySplit())
        return GetVolumesOffset((unsigned short)m_uSplitData) + GetCachedSize((unsigned short)m_uSplitData) -
               m_uBytesBeforeZip;
    return m_pFile->GetLength() - m_uBytesBeforeZip;
}

bool CZipStorage::IsClosed(bool archive) const {
    if (archive) return !m_state.IsSetAny(stateOpened);
    return m_pFile == nullptr || (m_state.IsSetAny(stateAutoClose) && m_pFile->IsClosed());
}

CZipString CZipStorage::Close(bool write, bool getLastVolumeName) {
    CZipString result;
    bool renamed = false;
    try {
        if (write) {
            Flush();
            if (IsNewSegmented() && IsSplit()) {
                result = RenameLastFileInSplitArchive();
                renamed = true;
            }
        }
        if (getLastVolumeName && !renamed) {
            if (IsExistingSegmented() && IsSplit() && m_pSplitNamesHandler)
                result = GetSplitVolumeName((unsigned short)m_uSplitData, true);
            else if (m_pFile)
                result = m_pFile->GetFilePath();
        }
        if (m_pFile && !renamed) {
            // When the last split volume was renamed, this flush and close step is skipped and the
            // name returned by the rename is the result.
            if (write) FlushFile();
            if (m_state.IsSetAny(stateAutoClose)) m_pFile->Close();
        }
    } catch (...) {
        // A file the storage opened itself is released either way.
        if (!m_internalfile.IsClosed()) {
            try {
                m_internalfile.Close();
            } catch (...) {
            }
        }
        ForgetArchive();
        throw;
    }
    ForgetArchive();
    return result;
}

void CZipStorage::ForgetArchive() {
    m_pWriteBuffer.Release();
    m_uBytesInWriteBuffer = 0;
    m_uCurrentVolume = 0xFFFF;
    m_state = 0;
    m_pFile = nullptr;
    m_uBytesBeforeZip = 0;
    ClearSplitNames();
    ClearCachedSizes();
}

void CZipStorage::ThrowError(int code) const {
    CZipString path;
    if (m_pFile) path = m_pFile->GetFilePath();
    CZipException::Throw(code, path);
}

unsigned long long CZipStorage::GetCachedSize(unsigned short volume) const {
    // Throws genericError when no sizes are cached or the volume is past the cached ones.
    if (!m_pCachedSizes || volume >= m_pCachedSizes->size()) ThrowError(CZipException::genericError);
    return (*m_pCachedSizes)[volume];
}

void CZipStorage::ClearSplitNames() {
    // The handler is deleted only when the storage was told to own it.
    if (m_bAutoDeleteSplitNamesHandler) delete m_pSplitNamesHandler;
    m_pSplitNamesHandler = nullptr;
    m_bAutoDeleteSplitNamesHandler = false;
}

void CZipStorage::ClearCachedSizes() {
    delete m_pCachedSizes;
    m_pCachedSizes = nullptr;
}

void CZipStorage::ReadBeforeEnd(unsigned long long length, unsigned long long distance, char* buffer,
                                unsigned count) {
    if (IsExistingSegmented() && IsBinarySplit()) {
        SeekInVolumes(length - distance);
        Read(buffer, count, false);
        return;
    }
    // Seeks distance bytes back from the file's end; unlike Read, this loop never changes volume.
    m_pFile->SafeSeek(distance, false);
    unsigned got = 0;
    while (got < count) {
        unsigned n = m_pFile->Read(buffer + got, count - got);
        if (n == 0) ThrowError(CZipException::badZipFile);
        got += n;
    }
}

// Scans chunks backwards from the end, or from the current position when it is not at the end,
// down to depth bytes. The match index runs from the signature's last byte to its first and
// carries across chunk borders. Example: a 1000-byte file with chunkSize 32768 and maxDepth 1000
// is read into the buffer's top 1000 bytes with skip 31768. Byte i then lies at archive offset i -
// 31768, which is what the return formula gives.
unsigned long long CZipStorage::LocateSignature(char* signature, unsigned maxDepth) {
    const unsigned chunkSize = unsigned(m_iLocateBufferSize);
    // A binary-split archive is searched as the one stream its volumes make.
    const bool stream = IsExistingSegmented() && IsBinarySplit();
    const unsigned long long length = stream ? GetLastDataOffset() + m_uBytesBeforeZip : m_pFile->GetLength();
    const unsigned long long depth = maxDepth < length ? maxDepth : length;
    unsigned long long distance = stream ? 0 : length - m_pFile->GetPosition();
    CZipAutoBuffer buffer(chunkSize);
    // Signature byte to match next (scanning backwards) and whether a match
    // is under way; both carry over from chunk to chunk.
    int k = 3;
    bool matching = false;
    while (distance < depth) {
        unsigned skip = 0;
        unsigned chunk = chunkSize;
        distance += chunkSize;
        if (distance > depth) {
            skip = unsigned(distance - depth);
            chunk -= skip;
            distance = depth;
        }
        ReadBeforeEnd(length, distance, buffer.GetBuffer() + skip, chunk);
        // Buffer slots below skip were not read in the final chunk, so the loop stops there.
        for (long i = long(chunkSize) - 1; i >= long(skip); --i) {
            if (buffer.GetBuffer()[i] == signature[k]) {
                if (k == 0) return length - distance - skip + (unsigned long long)i;
                matching = true;
                --k;
            } else if (matching) {
                k = 3;
                matching = false;
                ++i;  // the same byte may start a new match
            }
        }
    }
    return SignatureNotFound;
}

// Reads the last depth bytes in one call and tries every start from the last place a whole
// signature fits, moving backwards. The first hit is kept as a fallback. A match wins when its
// 22-byte fixed record plus the little-endian comment length at bytes 20 and 21 ends exactly at
// the file's end. Example: with depth 100, a hit at 60 with a comment length of 18 gives 60 + 22 +
// 18 = 100.
unsigned long long CZipStorage::LocateEndRecord(const char* signature, unsigned maxDepth) {
    const bool stream = IsExistingSegmented() && IsBinarySplit();
    const unsigned long long length = stream ? GetLastDataOffset() + m_uBytesBeforeZip : m_pFile->GetLength();
    const unsigned depth = unsigned(maxDepth < length ? maxDepth : length);
    // A tail shorter than a signature cannot hold one.
    if (depth < 4) return SignatureNotFound;
    CZipAutoBuffer buffer(depth);
    const unsigned char* tail = reinterpret_cast<const unsigned char*>(buffer.GetBuffer());
    ReadBeforeEnd(length, depth, buffer.GetBuffer(), depth);
    const unsigned long long start = length - depth;
    unsigned long long last = SignatureNotFound;
    for (unsigned i = depth - 4 + 1; i-- > 0;) {
        if (std::memcmp(tail + i, signature, 4) != 0) continue;
        if (last == SignatureNotFound) last = start + i;
        // A comment may hold the signature: the record is the one whose
        // comment ends where the file does.
        if (i + 22 <= depth && i + 22u + (tail[i + 20] | unsigned(tail[i + 21]) << 8) == depth) return start + i;
    }
    // Bytes follow the archive: the last record found.
    return last;
}
