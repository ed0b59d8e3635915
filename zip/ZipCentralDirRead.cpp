// Reading the central directory of an existing archive, opening and
// closing its entries, and finding entries by name.
#include <algorithm>
#include <cstring>
#include <vector>

#include "BytesWriter.h"
#include "ZipBundle.h"
#include "ZipCentralDir.h"
#include "ZipException.h"
#include "ZipPathComponent.h"
#include "ZipStorage.h"

using ZipLib::CBytesWriter;

// The ZIP64 end record (its fixed part) and its locator.
namespace ZipZip64End {
const char kSignature[] = {0x50, 0x4B, 0x06, 0x06};
const unsigned kRecordSize = 56;
const unsigned kThisVolume = 16, kVolumeWithCD = 20, kVolumeEntries = 24, kEntries = 32, kSize = 40, kOffset = 48;
const unsigned kLocatorSize = 20;
const unsigned kLocatorOffset = 8;
}  // namespace ZipZip64End

unsigned long long CZipCentralDir::LocateSignature() {
    return m_pStorage->LocateEndRecord(m_gszSignature, kEndRecordSearchDepth);
}

void CZipCentralDir::Read() {
    unsigned long long endOffset = LocateSignature();
    if (endOffset == CZipStorage::SignatureNotFound) ThrowError(CZipException::cdirNotFound);
    if (endOffset > 0xFFFFFFFFull) ThrowError(CZipException::noZip64);
    m_pInfo->m_uEndOffset = unsigned(endOffset);
    // The offset of a binary-split archive is one of the whole stream.
    const bool stream = m_pStorage->IsBinarySplit();
    if (stream) m_pStorage->Seek(endOffset + 4);
    else m_pStorage->m_pFile->SafeSeek(endOffset + 4);
    char buf[18];
    m_pStorage->Read(buf, 18, true);
    unsigned short commentSize;
    CBytesWriter::ReadBytes(m_pInfo->m_uLastVolume, buf);
    CBytesWriter::ReadBytes(m_pInfo->m_uVolumeWithCD, buf + 2);
    CBytesWriter::ReadBytes(m_pInfo->m_uVolumeEntriesNo, buf + 4);
    CBytesWriter::ReadBytes(m_pInfo->m_uEntriesNumber, buf + 6);
    CBytesWriter::ReadBytes(m_pInfo->m_uSize, buf + 8);
    CBytesWriter::ReadBytes(m_pInfo->m_uOffset, buf + 12);
    CBytesWriter::ReadBytes(commentSize, buf + 16);
    m_pInfo->m_pszComment.Release();
    if (commentSize) {
        m_pInfo->m_pszComment.Allocate(commentSize);
        m_pStorage->Read(m_pInfo->m_pszComment, commentSize, true);
    }
    // The directory ends where the ZIP64 end record starts when there is
    // one, else at the end record.
    const unsigned long long recordsStart = ReadZip64End(endOffset);
    // Values no archive of volumes can have are damage, found before the
    // record's volumes are asked for (a spanned archive needs a callback).
    unsigned long long directoryEnd = (unsigned long long)m_pInfo->m_uOffset + m_pInfo->m_uSize;
    if (m_pInfo->m_uVolumeWithCD > m_pInfo->m_uLastVolume ||
        m_pInfo->m_uVolumeEntriesNo > m_pInfo->m_uEntriesNumber ||
        (m_pInfo->m_uVolumeWithCD == m_pInfo->m_uLastVolume && !stream && recordsStart < directoryEnd))
        ThrowError(CZipException::badZipFile);
    m_pStorage->UpdateSegmMode(m_pInfo->m_uLastVolume);
    // One file holds its whole directory; volumes hold it on or before the
    // last one (a binary-split stream counts as one volume).
    const bool volumes = m_pStorage->IsSegmented() && !m_pStorage->IsBinarySplit();
    if (volumes ? m_pInfo->m_uVolumeWithCD > m_pInfo->m_uLastVolume : m_pInfo->m_uVolumeWithCD != 0)
        ThrowError(CZipException::badZipFile);
    if (!volumes && recordsStart < directoryEnd) ThrowError(CZipException::badZipFile);
    if (m_pStorage->m_uBytesBeforeZip == 0 && m_pStorage->GetCurrentVolume() == 0)
        m_pStorage->m_uBytesBeforeZip = unsigned(recordsStart - directoryEnd);
    if ((m_pInfo->m_uSize == 0) != (m_pInfo->m_uEntriesNumber == 0)) ThrowError(CZipException::badZipFile);
    m_pInfo->m_bInArchive = true;
    if (volumes && m_pStorage->GetCurrentVolume() != m_pInfo->m_uVolumeWithCD)
        m_pStorage->ChangeVolume(m_pInfo->m_uVolumeWithCD);
    if (m_pInfo->m_uSize != 0) ReadHeaders();
}

unsigned long long CZipCentralDir::ReadZip64End(unsigned long long endOffset) {
    namespace Z = ZipZip64End;
    if (endOffset < Z::kLocatorSize) return endOffset;
    const bool stream = m_pStorage->IsBinarySplit();
    auto readAt = [&](unsigned long long at, char* buf, unsigned n) {
        if (stream) m_pStorage->Seek(at);
        else m_pStorage->m_pFile->SafeSeek(at);
        m_pStorage->Read(buf, n, true);
    };
    const unsigned long long locatorAt = endOffset - Z::kLocatorSize;
    char locator[Z::kLocatorSize];
    readAt(locatorAt, locator, Z::kLocatorSize);
    if (std::memcmp(locator, m_gszSignature64Locator, 4) != 0) return endOffset;
    // The locator says where the record is; with data before the archive
    // (not known yet) that offset is short of it, and the record usually
    // stands right before the locator.
    unsigned long long stated;
    CBytesWriter::ReadBytes(stated, locator + Z::kLocatorOffset, 8);
    char record[Z::kRecordSize];
    unsigned long long recordAt = ~0ull;
    for (unsigned long long at : {stated, locatorAt - Z::kRecordSize}) {
        if (locatorAt < Z::kRecordSize || at > locatorAt - Z::kRecordSize) continue;
        readAt(at, record, Z::kRecordSize);
        if (std::memcmp(record, Z::kSignature, 4) == 0) {
            recordAt = at;
            break;
        }
    }
    if (recordAt == ~0ull) ThrowError(CZipException::badZipFile);
    // Tools write these records for archives of any size (zip writing to a
    // pipe, zip -fz): what fits the plain record is read as if it stood
    // there; only values past it need ZIP64.
    unsigned long long thisVolume = 0, volumeWithCD = 0, volumeEntries, entries, size, offset;
    CBytesWriter::ReadBytes(thisVolume, record + Z::kThisVolume, 4);
    CBytesWriter::ReadBytes(volumeWithCD, record + Z::kVolumeWithCD, 4);
    CBytesWriter::ReadBytes(volumeEntries, record + Z::kVolumeEntries, 8);
    CBytesWriter::ReadBytes(entries, record + Z::kEntries, 8);
    CBytesWriter::ReadBytes(size, record + Z::kSize, 8);
    CBytesWriter::ReadBytes(offset, record + Z::kOffset, 8);
    if (thisVolume >= 0xFFFF || volumeWithCD >= 0xFFFF || volumeEntries >= 0xFFFF || entries >= 0xFFFF ||
        size >= 0xFFFFFFFFull || offset >= 0xFFFFFFFFull)
        ThrowError(CZipException::noZip64);
    CInfo& info = *m_pInfo;
    if (info.m_uLastVolume == 0xFFFF) info.m_uLastVolume = (unsigned short)thisVolume;
    if (info.m_uVolumeWithCD == 0xFFFF) info.m_uVolumeWithCD = (unsigned short)volumeWithCD;
    if (info.m_uVolumeEntriesNo == 0xFFFF) info.m_uVolumeEntriesNo = (unsigned short)volumeEntries;
    if (info.m_uEntriesNumber == 0xFFFF) info.m_uEntriesNumber = (unsigned short)entries;
    if (info.m_uSize == 0xFFFFFFFFu) info.m_uSize = unsigned(size);
    if (info.m_uOffset == 0xFFFFFFFFu) info.m_uOffset = unsigned(offset);
    return recordAt;
}

void CZipCentralDir::ReadHeaders() {
    m_pStorage->Seek(m_pInfo->m_uOffset, CZipStorage::seekFromBeginning);
    RemoveHeaders();
    for (unsigned i = 0; i < m_pInfo->m_uEntriesNumber; ++i) {
        CZipFileHeader* header = new CZipFileHeader(this);
        m_pHeaders->Add(header);
        if (!header->Read(true)) ThrowError(CZipException::badZipFile);
    }
    // Data order, so that every later walk meets the entries as they lie
    // (tools write them so: checked first, sorted only when not).
    const auto dataOrder = [](const CZipFileHeader* a, const CZipFileHeader* b) {
        if (a->m_uVolumeStart != b->m_uVolumeStart) return a->m_uVolumeStart < b->m_uVolumeStart;
        return a->m_uOffset < b->m_uOffset;
    };
    if (!std::is_sorted(m_pHeaders->begin(), m_pHeaders->end(), dataOrder))
        std::sort(m_pHeaders->begin(), m_pHeaders->end(), dataOrder);
    for (size_t i = 1; i < m_pHeaders->size(); ++i) {
        const CZipFileHeader* a = (*m_pHeaders)[i - 1];
        const CZipFileHeader* b = (*m_pHeaders)[i];
        if (a->m_uVolumeStart == b->m_uVolumeStart && a->m_uOffset == b->m_uOffset)
            CZipException::Throw(CZipException::badZipFile);
    }
    RebuildFindFastArray();
}

// ---- entries ------------------------------------------------------------

namespace {
// Whether the entry at `index` (its local header read) shares bytes with
// its neighbours in data order: entries that reuse each other's data make
// a small archive extract into far more than it holds. Offsets of split
// and spanned volumes count within their volume, so only neighbours on
// one volume compare; the neighbour before counts its local header at no
// less than its fixed part.
bool OverlapsNeighbour(const CZipArray<CZipFileHeader*>& headers, size_t index) {
    const CZipFileHeader* h = headers[index];
    const unsigned long long start = h->m_uOffset;
    const unsigned long long end = start + h->GetLocalSize(true) + h->m_uComprSize;
    if (index > 0) {
        const CZipFileHeader* before = headers[index - 1];
        if (before->m_uVolumeStart == h->m_uVolumeStart && before->m_uOffset < start &&
            before->m_uOffset + 30ull + before->m_uComprSize > start)
            return true;
    }
    if (index + 1 < headers.size()) {
        const CZipFileHeader* after = headers[index + 1];
        if (after->m_uVolumeStart == h->m_uVolumeStart && after->m_uOffset > start && end > after->m_uOffset)
            return true;
    }
    return false;
}
}  // namespace

void CZipCentralDir::OpenFile(unsigned short index) {
    CZipFileHeader* header = (*m_pHeaders)[index];
    m_pOpenedFile = nullptr;
    if (!header->ReadLocal(this)) ThrowError(CZipException::badZipFile);
    if (OverlapsNeighbour(*m_pHeaders, index)) ThrowError(CZipException::overlappingEntries);
    m_pOpenedFile = header;
}

void CZipCentralDir::CloseFile(bool afterException) {
    CZipFileHeader* header = m_pOpenedFile;
    // Forgotten first: a failing check must not leave the entry open.
    m_pOpenedFile = nullptr;
    if (!afterException && header && IsConsistencyCheckOn(checkDataDescriptor) &&
        !header->CheckDataDescriptor(m_pStorage))
        ThrowError(CZipException::badZipFile);
}

// ---- finding --------------------------------------------------------------

void CZipCentralDir::EnableFindFast(bool enable, bool caseSensitive) {
    if (m_pInfo->m_bFindFastEnabled == enable) return;
    m_pInfo->m_bFindFastEnabled = enable;
    if (enable) BuildFindFastArray(caseSensitive);
    else ClearFindFastArray();
}

void CZipCentralDir::BuildFindFastArray(bool caseSensitive) {
    ClearFindFastArray();
    m_pInfo->m_bCaseSensitive = caseSensitive;
    m_pInfo->m_pCompare = GetCZipStrCompFunc(caseSensitive, true);
    // Each name is looked up once, not at every comparison of the sort.
    std::vector<std::pair<const CZipString*, unsigned short>> keyed;
    keyed.reserve(GetCount());
    for (unsigned short i = 0; i < GetCount(); ++i) keyed.emplace_back(&(*m_pHeaders)[i]->GetFileName(false), i);
    ZIPSTRINGCOMPARE compare = m_pInfo->m_pCompare;
    std::sort(keyed.begin(), keyed.end(), [compare](const auto& a, const auto& b) {
        const int c = (a.first->*compare)(*b.first);
        return c != 0 ? c < 0 : a.second < b.second;
    });
    m_pFindArray->reserve(keyed.size());
    for (const auto& k : keyed) m_pFindArray->Add(new CZipFindFast((*m_pHeaders)[k.second], k.second));
}

unsigned short CZipCentralDir::FindFileNameIndex(const char* name) const {
    size_t lo = 0, hi = m_pFindArray->size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = CompareElement(name, (unsigned short)mid);
        if (c == 0) return (unsigned short)mid;
        if (c > 0) hi = mid;
        else lo = mid + 1;
    }
    return 0xFFFF;
}

unsigned short CZipCentralDir::FindFile(const char* name, bool caseSensitive, bool sporadically, bool fileNameOnly) {
    if (!m_pInfo->m_bFindFastEnabled) EnableFindFast(true, sporadically ? !caseSensitive : caseSensitive);
    bool sameCase = m_pInfo->m_bCaseSensitive == caseSensitive;
    ZIPSTRINGCOMPARE compare = sameCase ? m_pInfo->m_pCompare : GetCZipStrCompFunc(caseSensitive, true);
    if (fileNameOnly) {
        for (const CZipFindFast* element : *m_pFindArray) {
            CZipString path = element->m_pHeader->GetFileName(false);
            CZipPathComponent::RemoveSeparators(path);
            CZipPathComponent component(path);
            if ((component.GetFileName().*compare)(name) == 0) return element->m_uIndex;
        }
        return 0xFFFF;
    }
    if (!sameCase) {
        if (sporadically) {
            for (unsigned short i = 0; i < GetCount(); ++i)
                if (((*m_pHeaders)[i]->GetFileName(false).*compare)(name) == 0) return i;
            return 0xFFFF;
        }
        BuildFindFastArray(caseSensitive);
    }
    unsigned short found = FindFileNameIndex(name);
    return found == 0xFFFF ? 0xFFFF : (*m_pFindArray)[found]->m_uIndex;
}
