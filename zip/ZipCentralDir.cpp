/*
 * Keeps an archive's list of entry headers, its end-record fields and a sorted name index, and
 * writes them out as the central directory. The CInfo, the header array and the find-fast array
 * can be shared by several directories joined through Init(source), and CInfo's reference count
 * decides when DestroySharedData frees them. AddNewFile lists a new or replacing header and
 * positions storage where its local data goes, and CloseNewFile then finishes it. Write measures
 * the directory against the offset limit, then writes every header and the end record, with the
 * names local headers still carry swapped in meanwhile. RemoveFile and InsertFindFastElement keep
 * the name index and the last-added index in step with the header array.
 */
#include "ZipCentralDir.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "BytesWriter.h"
#include "ZipBundle.h"
#include "ZipCallback.h"
#include "ZipCompatibility.h"
#include "ZipException.h"
#include "ZipLocalHeaderLayout.h"
#include "ZipPlatform.h"
#include "ZipStorage.h"

using ZipLib::CBytesWriter;

// Starts each end record written by WriteCentralEnd; SetComment also searches comments for these
// four bytes.
const char CZipCentralDir::m_gszSignature[] = {0x50, 0x4B, 0x05, 0x06};
const char CZipCentralDir::m_gszSignature64Locator[] = {0x50, 0x4B, 0x06, 0x07};

// Resets to an empty, unwritten directory held by one reference; the name comparer follows the
// system's case sensitivity.
void CZipCentralDir::CInfo::Init() {
    m_uEndOffset = 0;
    m_uLastVolume = 0;
    m_uVolumeWithCD = 0;
    m_uVolumeEntriesNo = 0;
    m_uEntriesNumber = 0;
    m_uSize = 0;
    m_uOffset = 0;
    m_bInArchive = false;
    m_pszComment.Release();
    m_bCaseSensitive = false;
    m_bFindFastEnabled = false;
    m_iLastIndexAdded = 0xFFFF;
    m_pCompare = GetCZipStrCompFunc(ZipPlatform::GetSystemCaseSensitivity(), true);
    m_iReference = 1;
}

// True when any entry count, the size or the offset read for the directory is nonzero.
bool CZipCentralDir::CInfo::CheckIfCantBeEmpty() const {
    return m_uVolumeEntriesNo != 0 || m_uEntriesNumber != 0 || m_uSize != 0 || m_uOffset != 0;
}

CZipCentralDir::CZipCentralDir()
    : m_pOpenedFile(nullptr), m_iIgnoredChecks(0), m_pArchive(nullptr), m_pStorage(nullptr), m_pHeaders(nullptr),
      m_pFindArray(nullptr), m_pInfo(nullptr) {}

CZipCentralDir::~CZipCentralDir() { DestroySharedData(); }

void CZipCentralDir::InitOnCreate(CZipBundle* archive) {
    m_pArchive = archive;
    m_pStorage = &archive->m_storage;
}

// Called by Init only after DestroySharedData has dropped any share held before.
void CZipCentralDir::CreateSharedData() {
    m_pInfo = new CInfo();
    m_pInfo->Init();
    m_pHeaders = new CZipArray<CZipFileHeader*>();
    m_pFindArray = new CZipArray<CZipFindFast*>();
}

// Drops this directory's share; only the last holder deletes the headers, the index entries and
// the info. The pointers are cleared either way, so a second call returns at once.
void CZipCentralDir::DestroySharedData() {
    if (!m_pInfo) return;
    if (--m_pInfo->m_iReference <= 0) {
        if (m_pHeaders) {
            for (CZipFileHeader* h : *m_pHeaders) delete h;
            delete m_pHeaders;
        }
        if (m_pFindArray) {
            for (CZipFindFast* f : *m_pFindArray) delete f;
            delete m_pFindArray;
        }
        delete m_pInfo;
    }
    m_pInfo = nullptr;
    m_pHeaders = nullptr;
    m_pFindArray = nullptr;
}

// With a source, its data is shared rather than copied: both directories see the same headers, and
// the reference count keeps them alive until both close. Storage takes its segment mode from the
// shared last volume and source's bytes before the archive. Without a source, a new empty
// directory is made.
void CZipCentralDir::Init(CZipCentralDir* source) {
    m_pOpenedFile = nullptr;
    m_iIgnoredChecks = checkDataDescriptor | checkVolumeEntries;
    DestroySharedData();
    if (source && source->m_pInfo) {
        m_pInfo = source->m_pInfo;
        m_pHeaders = source->m_pHeaders;
        m_pFindArray = source->m_pFindArray;
        ++m_pInfo->m_iReference;
        m_pStorage->UpdateSegmMode(m_pInfo->m_uLastVolume);
        m_pStorage->m_uBytesBeforeZip = source->m_pStorage->m_uBytesBeforeZip;
    } else {
        CreateSharedData();
    }
}

void CZipCentralDir::Close() {
    m_pOpenedFile = nullptr;
    DestroySharedData();
}

bool CZipCentralDir::IsAnyFileModified() const {
    if (!m_pHeaders) return false;
    for (const CZipFileHeader* h : *m_pHeaders)
        if (h->IsModified()) return true;
    return false;
}

// 22 is the fixed part of the end record; with whole, each header's central size is added.
// Example: a 10-byte comment and headers of 60 and 70 bytes give 162.
unsigned CZipCentralDir::GetSize(bool whole) const {
    unsigned size = 22 + (m_pInfo ? m_pInfo->m_pszComment.GetSize() : 0);
    if (whole && m_pHeaders)
        for (const CZipFileHeader* h : *m_pHeaders) size += h->GetSize();
    return size;
}

void CZipCentralDir::ThrowError(int code) const {
    CZipString path;
    if (m_pStorage && m_pStorage->m_pFile) path = m_pStorage->m_pFile->GetFilePath();
    CZipException::Throw(code, path);
}

// ---- adding ---------------------------------------------------------------

CZipFileHeader* CZipCentralDir::AddNewFile(const CZipFileHeader& header, unsigned short replaceIndex, int level,
                                           bool copySizes) {
    // Cleared first, so that a throw below leaves no half-made opened file.
    m_pOpenedFile = nullptr;
    // Owned by the unique_ptr until listed, so a throw before release frees it.
    std::unique_ptr<CZipFileHeader> h(new CZipFileHeader(this));
    h->m_uMethod = header.m_uMethod;
    // PrepareData keeps the UTF-8 name bit of these.
    h->m_uFlag = header.m_uFlag;
    h->m_uModTime = header.m_uModTime;
    h->m_uModDate = header.m_uModDate;
    h->m_tModificationTime = header.m_tModificationTime;
    h->m_tCreationTime = header.m_tCreationTime;
    h->m_tLastAccessTime = header.m_tLastAccessTime;
    h->m_uExternalAttr = header.m_uExternalAttr;
    h->m_uLocalComprSize = header.m_uLocalComprSize;
    h->m_uLocalUncomprSize = header.m_uLocalUncomprSize;
    h->m_uLocalHeaderSize = header.m_uLocalHeaderSize;
    h->m_fileName = header.m_fileName;
    h->m_comment = header.m_comment;
    h->m_aLocalExtraData = header.m_aLocalExtraData;
    h->m_aCentralExtraData = header.m_aCentralExtraData;
    h->m_aCentralExtraData.RemoveInternalHeaders();
    // A copied entry keeps the records it was read with.
    h->m_centralExtraRead = header.m_centralExtraRead;
    for (int i = 0; i < 3; ++i) h->m_tTimesRead[i] = header.m_tTimesRead[i];
    h->m_iSystemCompatibility = header.m_iSystemCompatibility;
    h->m_uEncryptionMethod = header.m_uEncryptionMethod;

    // The archive has made the entry's room (or taken a directory that
    // stood there off the disk).
    m_pStorage->Flush();
    h->PrepareData(level, m_pStorage->IsSegmented());
    // Set after PrepareData, so with copySizes the source's CRC and sizes are the values the
    // header keeps.
    if (copySizes) {
        h->m_uCrc32 = header.m_uCrc32;
        h->m_uComprSize = header.m_uComprSize;
        h->m_uUncomprSize = header.m_uUncomprSize;
    }

    unsigned short index;
    // Replacing: the name length must stay below 0xFFFF and the local extra data must validate
    // before the old header is touched; then storage is positioned at the old entry's offset, the
    // old header is deleted and the new one takes its index.
    if (IsValidIndex(replaceIndex)) {
        h->PrepareStringBuffers();
        if (h->PredictFileNameSize() > 0xFFFF - 1 || !h->m_aLocalExtraData.Validate())
            ThrowError(CZipException::tooLongData);
        CZipFileHeader* old = (*m_pHeaders)[replaceIndex];
        m_pStorage->Seek(old->m_uOffset, CZipStorage::seekFromBeginning);
        RemoveFile(old, replaceIndex, false);
        m_pHeaders->InsertAt(replaceIndex, h.get());
        index = replaceIndex;
    } else {
        // Seek first: once listed, the header must not be freed by a throw.
        if (m_pStorage->m_uDataEnd == ~0ull) m_pStorage->m_pFile->SeekToEnd();
        else m_pStorage->Seek(m_pStorage->m_uDataEnd);
        // Appended at the data end, or at the file's end when the data end is unset (~0).
        index = (unsigned short)m_pHeaders->Add(h.get());
    }
    CZipFileHeader* added = h.release();
    m_pOpenedFile = added;
    if (m_pInfo->m_bFindFastEnabled) InsertFindFastElement(added, index);
    // The index is recorded for RemoveFile to adjust as earlier entries go.
    m_pInfo->m_iLastIndexAdded = index;
    return added;
}

void CZipCentralDir::CloseNewFile() {
    // The entry stays the opened file until it is finished, so that a
    // failure here still lets the archive drop it.
    if (m_pOpenedFile) m_pOpenedFile->OnNewFileClose(m_pStorage);
    m_pOpenedFile = nullptr;
}

// ---- removing ---------------------------------------------------------------

void CZipCentralDir::RemoveFile(CZipFileHeader* header, unsigned short index, bool shift) {
    // With 0xFFFF the header is looked up, and an unlisted header leaves everything unchanged;
    // with an index and a null header, the header at that index is taken.
    if (index == 0xFFFF) {
        auto it = std::find(m_pHeaders->begin(), m_pHeaders->end(), header);
        if (it == m_pHeaders->end()) return;
        index = (unsigned short)(it - m_pHeaders->begin());
    } else if (!header) {
        header = (*m_pHeaders)[index];
    }
    // shift is passed on, so the index entries above the removed one move down a place.
    if (m_pInfo->m_bFindFastEnabled) RemoveFindFastElement(header, shift);
    if (m_pOpenedFile == header) m_pOpenedFile = nullptr;
    delete header;
    m_pHeaders->RemoveAt(index);
    // Keeps last-added on the same header: cleared when that header goes, one lower when an
    // earlier one does. Example: last added 5, removing index 2 gives 4.
    if (m_pInfo->m_iLastIndexAdded != 0xFFFF) {
        if (m_pInfo->m_iLastIndexAdded == index) m_pInfo->m_iLastIndexAdded = 0xFFFF;
        else if (m_pInfo->m_iLastIndexAdded > index) --m_pInfo->m_iLastIndexAdded;
    }
}

void CZipCentralDir::RemoveAll() {
    m_pInfo->m_iLastIndexAdded = 0xFFFF;
    ClearFindFastArray();
    RemoveHeaders();
}

void CZipCentralDir::RemoveHeaders() {
    if (!m_pHeaders) return;
    for (CZipFileHeader* h : *m_pHeaders) delete h;
    m_pHeaders->RemoveAll();
    m_pOpenedFile = nullptr;
}

// ---- writing ----------------------------------------------------------------

// Renamed headers carry the names their local headers still have for as
// long as this lives.
struct CZipCentralDir::NamesSwapped {
    explicit NamesSwapped(CommittedNames& names) : m_names(names) { Swap(); }
    // Swapping a second time restores each header's name, also when an exception leaves the scope.
    ~NamesSwapped() { Swap(); }
    void Swap() {
        for (auto& c : m_names) std::swap(c.first->m_fileName, c.second);
    }
    CommittedNames& m_names;
};

// Does nothing once written, so m_bInArchive must be cleared before a rewrite. A single-segment
// archive is written at the given position, else at the data end, else at the file's end; a
// segmented one is written where storage stands.
void CZipCentralDir::Write(bool quiet, unsigned long long at) {
    if (m_pInfo->m_bInArchive) return;
    // The count is narrowed to the 16 bits the end record holds.
    m_pInfo->m_uEntriesNumber = (unsigned short)m_pHeaders->size();
    CommittedNames committed;
    if (!m_pStorage->IsSegmented()) {
        m_pStorage->Flush();
        // Local names of modified entries are read first, to be swapped in for the write below.
        ReadCommittedNames(committed);
        if (at == ~0ull) at = m_pStorage->m_uDataEnd;
        if (at == ~0ull) m_pStorage->m_pFile->SeekToEnd();
        else m_pStorage->m_pFile->SafeSeek(at + m_pStorage->m_uBytesBeforeZip);
    }
    m_bQuiet = quiet;
    m_pInfo->m_uSize = 0;
    // Everything the end record points at must fit below 0xFFFFFFFF, or the
    // archive would need ZIP64: refuse before writing any of it.
    NamesSwapped swapped(committed);
    unsigned long long offset = m_pStorage->GetPosition();
    unsigned long long size = 0;
    for (const CZipFileHeader* h : *m_pHeaders) size += h->GetSize();
    if (offset > kMaxZipOffset || offset + size > kMaxZipOffset) ThrowError(CZipException::noZip64);
    try {
        if (m_pStorage->IsSegmented()) {
            WriteSegmented();
        } else {
            WriteHeaders(false);
            WriteCentralEnd();
        }
    } catch (...) {
        // Quiet is reset on failure too, so later writes report progress again.
        m_bQuiet = false;
        throw;
    }
    m_bQuiet = false;
    // Marked written only on success, so the next call tries a failed write again.
    m_pInfo->m_bInArchive = true;
}

// Reads only modified headers. A local header without its signature is skipped; the name length is
// the 16-bit little-endian field at kNameSize, and that many bytes are read as the committed name.
// Any read error leaves the entry out, so it is written with its current name.
void CZipCentralDir::ReadCommittedNames(CommittedNames& names) {
    for (CZipFileHeader* h : *m_pHeaders) {
        if (!h->IsModified()) continue;
        try {
            char fixed[ZipLocalHeader::kFixedSize];
            m_pStorage->Seek(h->m_uOffset, CZipStorage::seekFromBeginning);
            m_pStorage->Read(fixed, sizeof fixed, true);
            if (std::memcmp(fixed, CZipFileHeader::m_gszLocalSignature, 4) != 0) continue;
            const unsigned size = (unsigned char)fixed[ZipLocalHeader::kNameSize] |
                                  (unsigned char)fixed[ZipLocalHeader::kNameSize + 1] << 8;
            CZipFileHeader::StringWithBuffer name;
            name.GetBuffer().Allocate(size);
            m_pStorage->Read(name.GetBuffer(), size, true);
            names.emplace_back(h, name);
        } catch (...) {
            // Unreadable: the entry is written with its new name.
        }
    }
}

unsigned CZipCentralDir::GetWrittenSize() {
    // Segmented or unmodified archives are measured as they stand; otherwise the size is taken
    // with the committed names in place.
    if (m_pStorage->IsSegmented() || !IsAnyFileModified()) return GetSize(true);
    m_pStorage->Flush();
    CommittedNames committed;
    ReadCommittedNames(committed);
    // Measured as written: the name decides whether a Unicode path record
    // goes too.
    NamesSwapped swapped(committed);
    return GetSize(true);
}

// Writes each header while counting the directory's size and the entries on its last volume; with
// a callback, the user may stop after any header.
void CZipCentralDir::WriteHeaders(bool oneSegment) {
    CZipActionCallback* cb = m_bQuiet ? nullptr : m_pArchive->GetCallback(CZipActionCallback::cbSave);
    unsigned short count = (unsigned short)m_pHeaders->size();
    if (cb) {
        cb->BeginProgress(nullptr, nullptr);
        cb->SetProgressTotal(count);
    }
    m_pInfo->m_uVolumeEntriesNo = 0;
    m_pInfo->m_uVolumeWithCD = m_pStorage->IsBinarySplit() ? 0 : m_pStorage->GetCurrentVolume();
    // The position before the first header, narrowed to 32 bits by WriteSafeU32.
    m_pInfo->m_uOffset = CBytesWriter::WriteSafeU32(m_pStorage->GetPosition());
    // Split and spanned offsets count within a volume; binary-split ones
    // within the whole stream, which a change of volume does not move.
    const bool volumes = m_pStorage->IsSegmented() && !m_pStorage->IsBinarySplit();
    bool aborted = false;
    for (unsigned short i = 0; i < count; ++i) {
        CZipFileHeader* h = (*m_pHeaders)[i];
        unsigned short volume = m_pStorage->GetCurrentVolume();
        unsigned size = h->Write(this);
        m_pInfo->m_uSize += size;
        // When a header's write crossed onto a new volume, the count restarts at one; if it was
        // the first header, the directory's volume and offset move with it, the offset being the
        // position less that header's size.
        if (volumes && m_pStorage->GetCurrentVolume() != volume) {
            if (i == 0) {
                m_pInfo->m_uVolumeWithCD = m_pStorage->GetCurrentVolume();
                m_pInfo->m_uOffset = CBytesWriter::WriteSafeU32(m_pStorage->GetPosition() - size);
            }
            m_pInfo->m_uVolumeEntriesNo = 1;
        } else {
            ++m_pInfo->m_uVolumeEntriesNo;
        }
        if (cb) {
            // The last header uses RequestLastCallback so the callback knows the run is finishing.
            bool goOn = (i == count - 1) ? cb->RequestLastCallback(1) : cb->RequestCallback(1);
            if (!goOn) {
                aborted = true;
                break;
            }
        }
    }
    if (cb) cb->EndProgress();
    // A stop during a one-segment write cuts the file back to where the directory began, bytes
    // before the archive included, and reports a safe abort; otherwise the partial directory stays
    // and the abort is a plain one.
    if (aborted) {
        if (oneSegment) {
            m_pStorage->EmptyWriteBuffer();
            m_pStorage->m_pFile->SetLength((unsigned long long)m_pStorage->m_uBytesBeforeZip + m_pInfo->m_uOffset);
            CZipException::Throw(CZipException::abortedSafely);
        }
        CZipException::Throw(CZipException::abortedAction);
    }
}

void CZipCentralDir::WriteCentralEnd() {
    unsigned commentSize = m_pInfo->m_pszComment.GetSize();
    // The length field has 16 bits: a longer comment would corrupt the archive.
    if (commentSize > 0xFFFF) ThrowError(CZipException::tooLongData);
    // 22 fixed bytes: signature, two volume numbers, two entry counts, size, offset and comment
    // length.
    unsigned size = 22 + commentSize;
    if (m_pStorage->IsSegmented() && !m_pStorage->IsBinarySplit()) {
        // The record goes whole onto one volume; none of the entries counted
        // so far is on a volume it moves on to.
        unsigned short volume = m_pStorage->GetCurrentVolume();
        m_pStorage->AssureFree(size);
        if (m_pStorage->GetCurrentVolume() != volume) m_pInfo->m_uVolumeEntriesNo = 0;
    }
    // Binary-split archives record volume 0 here, as they do for the directory's volume.
    m_pInfo->m_uLastVolume = m_pStorage->IsBinarySplit() ? 0 : m_pStorage->GetCurrentVolume();
    CZipAutoBuffer buf(size);
    char* p = buf;
    std::memcpy(p, m_gszSignature, 4);
    CBytesWriter::WriteBytes(p + 4, m_pInfo->m_uLastVolume);
    CBytesWriter::WriteBytes(p + 6, m_pInfo->m_uVolumeWithCD);
    CBytesWriter::WriteBytes(p + 8, m_pInfo->m_uVolumeEntriesNo);
    CBytesWriter::WriteBytes(p + 10, m_pInfo->m_uEntriesNumber);
    CBytesWriter::WriteBytes(p + 12, m_pInfo->m_uSize);
    // An empty directory is said to start at 0, as zip -d writes it: with
    // data before the archive, its own place reads as extra bytes, which
    // tools take for an empty archive, not a damaged one.
    CBytesWriter::WriteBytes(p + 16, m_pInfo->m_uEntriesNumber ? m_pInfo->m_uOffset : 0u);
    CBytesWriter::WriteBytes(p + 20, (unsigned short)commentSize);
    if (commentSize) std::memcpy(p + 22, m_pInfo->m_pszComment.GetBuffer(), commentSize);
    m_pStorage->Write(buf, size, true);
}

// ---- name index ---------------------------------------------------------------

int CZipCentralDir::CompareElement(const char* name, unsigned short index) const {
    // Calls the member compare function kept in the info on the indexed entry's name.
    CZipFileHeader* h = (*m_pFindArray)[index]->m_pHeader;
    return (h->GetFileName(false).*(m_pInfo->m_pCompare))(name);
}

// Binary search for the insertion point; an equal name stops the search at its place, so
// duplicates sit together. lo moves up when the element's name compares below the new one, which
// keeps the array ascending.
void CZipCentralDir::InsertFindFastElement(CZipFileHeader* header, unsigned short index) {
    CZipString name = header->GetFileName(false);
    size_t lo = 0, hi = m_pFindArray->size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = CompareElement(name, (unsigned short)mid);
        if (c == 0) {
            lo = mid;
            break;
        }
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    // 0xFFFF means append: the entry's index is taken as the index array's current size.
    unsigned short idx = index == 0xFFFF ? (unsigned short)m_pFindArray->size() : index;
    m_pFindArray->InsertAt(lo, new CZipFindFast(header, idx));
}

// Returns the removed entry's index, or 0xFFFF when the header was not listed; with shift, higher
// indices drop by one to match the header array.
unsigned short CZipCentralDir::RemoveFindFastElement(CZipFileHeader* header, bool shift) {
    unsigned short removed = 0xFFFF;
    for (size_t i = 0; i < m_pFindArray->size(); ++i) {
        CZipFindFast* f = (*m_pFindArray)[i];
        if (f->m_pHeader == header) {
            removed = f->m_uIndex;
            delete f;
            m_pFindArray->RemoveAt(i);
            break;
        }
    }
    if (shift && removed != 0xFFFF)
        for (CZipFindFast* f : *m_pFindArray)
            if (f->m_uIndex > removed) --f->m_uIndex;
    return removed;
}

bool CZipCentralDir::SetComment(const char* comment, unsigned codePage) {
    CZipAutoBuffer bytes;
    ZipCompatibility::ConvertStringToBuffer(comment ? comment : "", bytes, codePage);
    // Converted in the given code page, with a null comment taken as empty; more than 0xFFFF bytes
    // is refused and nothing changes.
    if (bytes.GetSize() > 0xFFFF) return false;
    // A signature with a whole record's length of comment behind it is
    // taken for the end record by unzip and 7z, which search back from the
    // end; one closer to the end they pass over, as the reader here does.
    const char* b = bytes;
    const char* const end = b + bytes.GetSize();
    // Every signature found is checked; one with at least 22 bytes from it to the comment's end is
    // refused. Example: a signature 30 bytes before the end fails, one 10 bytes before passes.
    for (const char* p = b; (p = std::search(p, end, m_gszSignature, m_gszSignature + 4)) != end; ++p)
        if (end - p >= 22) return false;
    m_pInfo->m_pszComment = bytes;
    // Tells the archive's pending change that the directory must be rewritten.
    m_pArchive->m_change.DirectoryChanged();
    return true;
}

void CZipCentralDir::GetComment(CZipString& comment) const {
    // Decoded with the default comment code page of the archive's system compatibility.
    ZipCompatibility::ConvertBufferToString(comment, m_pInfo->m_pszComment,
                                            ZipCompatibility::GetDefaultCommentCodePage(m_pArchive->GetSystemCompatibility()));
}

void CZipCentralDir::ClearFindFastArray() {
    if (!m_pFindArray) return;
    for (CZipFindFast* f : *m_pFindArray) delete f;
    m_pFindArray->RemoveAll();
}
