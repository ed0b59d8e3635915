/*
 * Builds and writes the byte records for one archive entry: its local header, its optional data
 * descriptor and its central-directory header, plus the name, comment, time and attribute values
 * they carry. A new entry goes through PrepareData, then WriteLocal before its data, then
 * OnNewFileClose after it; the central header comes later from Write, whose size GetSize predicts.
 * Names and comments each hold a decoded string, raw encoded bytes, or both, and
 * PrepareStringBuffers encodes the string before any write. Setters that change a header owned by
 * a central directory notify it and roll back their change if it refuses.
 */
#include "ZipFileHeader.h"

#include <cstring>
#include <zlib.h>

#include "BytesWriter.h"
#include "ZipCentralDir.h"
#include "ZipCentralHeaderLayout.h"
#include "ZipCompatibility.h"
#include "ZipCryptograph.h"
#include "ZipException.h"
#include "ZipLocalHeaderLayout.h"
#include "ZipPathComponent.h"
#include "ZipPlatform.h"
#include "ZipStorage.h"

using ZipLib::CBytesWriter;

const char CZipFileHeader::m_gszSignature[] = {0x50, 0x4B, 0x01, 0x02};
const char CZipFileHeader::m_gszLocalSignature[] = {0x50, 0x4B, 0x03, 0x04};

namespace {
// Largest value a 16-bit length field can hold; name, comment and extra-field byte counts above it
// are refused.
const unsigned kMaxString = 0xFFFF;
// Byte length of an NTFS extra record built here: an 8-byte preamble, then three 8-byte times.
const unsigned kNtfsDataSize = 32;

// The text's bytes fit a 16-bit length field.
bool FitsLengthField(const char* text, unsigned codePage) {
    // Counts encoded bytes, not characters, so a multi-byte code page can push a shorter text past
    // the limit; a null text counts as empty.
    CZipAutoBuffer bytes;
    ZipCompatibility::ConvertStringToBuffer(text ? text : "", bytes, codePage);
    return bytes.GetSize() <= kMaxString;
}

// The decoded string is checked when present, because it may have been renamed since the raw bytes
// were read; otherwise the last raw byte is tested.
bool EndsWithSeparator(const CZipFileHeader::StringWithBuffer& name) {
    if (name.HasString()) return CZipPathComponent::HasEndingSeparator(name.GetString());
    if (name.HasBuffer()) {
        char last = name.GetBuffer().GetBuffer()[name.GetBufferSize() - 1];
        return CZipPathComponent::IsSeparator(last);
    }
    return false;
}
}  // namespace

CZipFileHeader::StringWithBuffer& CZipFileHeader::StringWithBuffer::operator=(const StringWithBuffer& other) {
    if (this == &other) return *this;
    // The string state is mirrored exactly: a source with no string leaves this one with none, so
    // lazy decoding still happens later.
    if (other.HasString()) SetString(other.GetString());
    else ClearString();
    m_buffer = other.m_buffer;
    return *this;
}

CZipFileHeader::CZipFileHeader() { Initialize(nullptr); }

CZipFileHeader::CZipFileHeader(CZipCentralDir* centralDir) { Initialize(centralDir); }

// Shared by both constructors, so a header with no directory and one bound to a directory start
// from the same defaults; the system compatibility starts as the host's own.
void CZipFileHeader::Initialize(CZipCentralDir* centralDir) {
    m_uVersionMadeBy = 0;
    m_uVersionNeeded = 0;
    m_uFlag = 0;
    m_uMethod = 8;
    m_uModTime = 0;
    m_uModDate = 0;
    m_uCrc32 = 0;
    m_uComprSize = 0;
    m_uUncomprSize = 0;
    m_uVolumeStart = 0;
    m_uInternalAttr = 0;
    m_uLocalComprSize = 0;
    m_uLocalUncomprSize = 0;
    m_uOffset = 0;
    m_tModificationTime = 0;
    m_tCreationTime = 0;
    m_tLastAccessTime = 0;
    m_centralExtraRead.Release();
    for (time_t& t : m_tTimesRead) t = 0;
    m_uExternalAttr = 0;
    m_uLocalFileNameSize = 0;
    m_uEncryptionMethod = CZipCryptograph::encNone;
    m_uLocalHeaderSize = 0;
    m_bZip64Local = false;
    m_pCentralDir = centralDir;
    m_state = 0;
    m_iSystemCompatibility = (unsigned char)ZipPlatform::GetSystemID();
}

// Copies every field, the directory pointer included, so the copy notifies the same directory;
// TimesChanged relies on such a copy as its snapshot of the earlier values.
CZipFileHeader& CZipFileHeader::operator=(const CZipFileHeader& other) {
    if (this == &other) return *this;
    m_uVersionMadeBy = other.m_uVersionMadeBy;
    m_uVersionNeeded = other.m_uVersionNeeded;
    m_uFlag = other.m_uFlag;
    m_uMethod = other.m_uMethod;
    m_uModTime = other.m_uModTime;
    m_uModDate = other.m_uModDate;
    m_uCrc32 = other.m_uCrc32;
    m_uComprSize = other.m_uComprSize;
    m_uUncomprSize = other.m_uUncomprSize;
    m_uVolumeStart = other.m_uVolumeStart;
    m_uInternalAttr = other.m_uInternalAttr;
    m_uLocalComprSize = other.m_uLocalComprSize;
    m_uLocalUncomprSize = other.m_uLocalUncomprSize;
    m_uOffset = other.m_uOffset;
    m_aLocalExtraData = other.m_aLocalExtraData;
    m_aCentralExtraData = other.m_aCentralExtraData;
    m_tModificationTime = other.m_tModificationTime;
    m_tCreationTime = other.m_tCreationTime;
    m_tLastAccessTime = other.m_tLastAccessTime;
    m_centralExtraRead = other.m_centralExtraRead;
    for (int i = 0; i < 3; ++i) m_tTimesRead[i] = other.m_tTimesRead[i];
    m_uExternalAttr = other.m_uExternalAttr;
    m_uLocalFileNameSize = other.m_uLocalFileNameSize;
    m_uEncryptionMethod = other.m_uEncryptionMethod;
    m_uLocalHeaderSize = other.m_uLocalHeaderSize;
    m_bZip64Local = other.m_bZip64Local;
    m_pCentralDir = other.m_pCentralDir;
    m_state = other.m_state;
    m_fileName = other.m_fileName;
    m_comment = other.m_comment;
    m_iSystemCompatibility = other.m_iSystemCompatibility;
    return *this;
}

// ---- new entries --------------------------------------------------------

void CZipFileHeader::PrepareData(int level, bool segmented) {
    // Clears everything a previous write recorded, so a header reused as a template starts with
    // zero sizes and CRC.
    m_uInternalAttr = 0;
    m_uVersionMadeBy = 20;
    m_uCrc32 = 0;
    m_uComprSize = 0;
    m_uUncomprSize = 0;
    // Of the old flags only the UTF-8 names bit survives; compression, descriptor and encryption
    // bits are rebuilt below.
    m_uFlag &= flUtf8Names;
    // The level is stored in the two option bits, and GetCompressionLevel reads it back: 1 sets
    // both and returns 1, 2 sets option 2 and returns 2, while 8 and 9 both set option 1 and read
    // back as 9; any other level sets neither and reads back as -1.
    if (m_uMethod == 8) {
        switch (level) {
        case 1: m_uFlag |= flCompressOption1 | flCompressOption2; break;
        case 2: m_uFlag |= flCompressOption2; break;
        case 8:
        case 9: m_uFlag |= flCompressOption1; break;
        default: break;
        }
    }
    UpdateFlag(segmented);
    // A new entry's local header is plain (a copied one too): a ZIP64
    // record there would have readers take 8-byte descriptor sizes.
    m_bZip64Local = false;
    m_aLocalExtraData.Remove(CZipExtraField::hidZip64);
    // Adds the bytes encryption places before the data (zero for none), so the local compressed
    // size already includes them before any data is written.
    m_uLocalComprSize += CZipCryptograph::GetEncryptedInfoSizeBeforeData(m_uEncryptionMethod);
    // A directory needs only version 10; any other entry asks for 20.
    m_uVersionNeeded = (unsigned short)(IsDirectory() ? 10 : 20);
}

void CZipFileHeader::UpdateFlag(bool segmented) {
    // Segmented storage always forces a data descriptor, because the local header cannot be
    // patched there once the data is written.
    if (segmented || NeedsDataDescriptor()) m_uFlag |= flDataDescriptor;
    if (IsEncrypted()) m_uFlag |= flEncrypted;
}

int CZipFileHeader::GetCompressionLevel() const {
    if (m_uMethod == 0) return 0;
    bool o1 = (m_uFlag & flCompressOption1) != 0, o2 = (m_uFlag & flCompressOption2) != 0;
    if (o1 && o2) return 1;
    if (o2) return 2;
    if (o1) return 9;
    return -1;
}

// Must run before the entry's data: it records where the header began in m_uOffset, and
// UpdateLocalHeader later seeks back to that spot.
void CZipFileHeader::WriteLocal(CZipStorage* storage) {
    namespace L = ZipLocalHeader;
    PrepareStringBuffers();
    // Drops local records that would now mislead, such as a Unicode path whose CRC no longer
    // matches the name.
    RemoveStaleLocalRecords();
    // With a descriptor the sizes follow the data, so the header carries zeros; WinZip AES keeps
    // its uncompressed size here.
    if (IsDataDescriptor()) {
        m_uLocalComprSize = 0;
        if (!IsWinZipAesEncryption()) m_uLocalUncomprSize = 0;
    }
    // A local header of ZIP64 form keeps it: its size and its descriptor's
    // layout stay as they are.
    CZipExtraData* zip64 = m_bZip64Local ? m_aLocalExtraData.Lookup(CZipExtraField::hidZip64) : nullptr;
    m_bZip64Local = zip64 != nullptr;
    if (zip64) {
        // The ZIP64 record is rebuilt as uncompressed then compressed size, 8 bytes each, and both
        // 32-bit fields get the mark that points readers to it.
        zip64->m_data.Allocate(L::kZip64SizesSize);
        CBytesWriter::WriteBytes(zip64->m_data, m_uLocalUncomprSize, 8);
        CBytesWriter::WriteBytes(zip64->m_data + 8, m_uLocalComprSize, 8);
    }
    const unsigned fieldCompressed = zip64 ? L::kZip64Mark : m_uLocalComprSize;
    const unsigned fieldUncompressed = zip64 ? L::kZip64Mark : m_uLocalUncomprSize;
    unsigned nameSize = m_fileName.GetBufferSize();
    // Checked before anything is written, so a refused header leaves no partial bytes in the
    // storage.
    if (nameSize > kMaxString || m_comment.GetBufferSize() > kMaxString || !m_aLocalExtraData.Validate())
        storage->ThrowError(CZipException::tooLongData);
    // Offsets are 32-bit and 0xFFFFFFFF would announce ZIP64: refuse rather
    // than write an offset that readers cannot follow.
    if ((!storage->IsSegmented() || storage->IsBinarySplit()) && storage->GetPosition() > kMaxZipOffset)
        storage->ThrowError(CZipException::noZip64);

    unsigned extraSize = unsigned(m_aLocalExtraData.GetTotalSize());
    m_uLocalFileNameSize = (unsigned short)nameSize;
    // Kept so that GetLocalSize(true) and the offset computation below use the size actually
    // written.
    m_uLocalHeaderSize = L::kFixedSize + nameSize + extraSize;
    CZipAutoBuffer buf(m_uLocalHeaderSize);
    char* p = buf;
    std::memcpy(p + L::kSignature, m_gszLocalSignature, 4);
    CBytesWriter::WriteBytes(p + L::kVersionNeeded, m_uVersionNeeded);
    CBytesWriter::WriteBytes(p + L::kFlag, m_uFlag);
    CBytesWriter::WriteBytes(p + L::kMethod, m_uMethod);
    CBytesWriter::WriteBytes(p + L::kModTime, m_uModTime);
    CBytesWriter::WriteBytes(p + L::kModDate, m_uModDate);
    CBytesWriter::WriteBytes(p + L::kCrc32, m_uCrc32);
    CBytesWriter::WriteBytes(p + L::kComprSize, fieldCompressed);
    CBytesWriter::WriteBytes(p + L::kUncomprSize, fieldUncompressed);
    CBytesWriter::WriteBytes(p + L::kNameSize, (unsigned short)nameSize);
    CBytesWriter::WriteBytes(p + L::kExtraSize, (unsigned short)extraSize);
    if (nameSize) std::memcpy(p + L::kFixedSize, m_fileName.GetBuffer().GetBuffer(), nameSize);
    m_aLocalExtraData.Write(p + L::kFixedSize + nameSize);
    storage->Write(buf, m_uLocalHeaderSize, true);

    m_uVolumeStart = storage->IsBinarySplit() ? 0 : storage->GetCurrentVolume();
    // The position after the write minus the header size gives where the header starts; e.g. a
    // 46-byte header ending at 1046 gives offset 1000.
    m_uOffset = CBytesWriter::WriteSafeU32(storage->GetPosition() - m_uLocalHeaderSize);
    ClearFileName();
}

void CZipFileHeader::UpdateLocalHeader(CZipStorage* storage) {
    // Only a single seekable file with no descriptor gets patched; otherwise the real values
    // travel in the data descriptor instead.
    if (storage->IsSegmented() || IsDataDescriptor()) return;
    // Flushed first so the buffered header bytes are on disk before they are overwritten in place.
    storage->Flush();
    unsigned long long pos = storage->m_pFile->GetPosition();
    m_uLocalComprSize = m_uComprSize;
    m_uLocalUncomprSize = m_uUncomprSize;
    // Relies on the CRC, compressed size and uncompressed size lying next to each other in the
    // local header: 4 bytes each, 12 in all.
    char buf[12];
    CBytesWriter::WriteBytes(buf, m_uCrc32);
    CBytesWriter::WriteBytes(buf + 4, m_uLocalComprSize);
    CBytesWriter::WriteBytes(buf + 8, m_uLocalUncomprSize);
    storage->Seek((unsigned long long)m_uOffset + ZipLocalHeader::kCrc32, CZipStorage::seekFromBeginning);
    storage->m_pFile->Write(buf, 12);
    // Restores the file position taken before the seek, so further writes continue after the data.
    storage->m_pFile->SafeSeek(pos, true);
}

void CZipFileHeader::WriteDataDescriptor(CZipStorage* storage) {
    if (!IsDataDescriptor()) return;
    bool signature = NeedsSignatureInDataDescriptor(storage);
    // The size width follows the local header's form: 8 bytes after a ZIP64 local header, else 4.
    // buf holds the largest case, 4 + 4 + 8 + 8 = 24.
    const int sizeBytes = m_bZip64Local ? 8 : 4;
    char buf[24];
    char* p = buf;
    if (signature) {
        std::memcpy(p, CZipStorage::m_gszExtHeaderSignat, 4);
        p += 4;
    }
    CBytesWriter::WriteBytes(p, m_uCrc32);
    CBytesWriter::WriteBytes(p + 4, m_uComprSize, sizeBytes);
    CBytesWriter::WriteBytes(p + 4 + sizeBytes, m_uUncomprSize, sizeBytes);
    storage->Write(buf, GetDataDescriptorSize(signature), true);
}

// The order matters: the in-place patch must happen before the descriptor moves the position on,
// and the flush makes both reach the file.
void CZipFileHeader::OnNewFileClose(CZipStorage* storage) {
    UpdateLocalHeader(storage);
    WriteDataDescriptor(storage);
    storage->Flush();
}

// ---- central header -----------------------------------------------------

void CZipFileHeader::WriteNtfsRecord(CZipExtraField& extra) const {
    // The first four bytes of the record are not written here; after them come tag 1, a size of
    // 24, and the modification, access and creation times in that order.
    CZipExtraData* record = extra.CreateNew(CZipExtraField::hidNtfs);
    record->m_data.Allocate(kNtfsDataSize, true);
    char* p = record->m_data;
    CBytesWriter::WriteBytes(p + 4, (unsigned short)1);
    CBytesWriter::WriteBytes(p + 6, (unsigned short)24);
    const time_t* times[3] = {&m_tModificationTime, &m_tLastAccessTime, &m_tCreationTime};
    for (int i = 0; i < 3; ++i) {
        ZipPlatform::FILETIME ft;
        ZipPlatform::ConvertTimeToFileTime(*times[i], ft);
        CBytesWriter::WriteBytes(p + 8 + 8 * i, ft.dwLowDateTime);
        CBytesWriter::WriteBytes(p + 12 + 8 * i, ft.dwHighDateTime);
    }
}

// Expects the layout WriteNtfsRecord builds; CentralExtraToWrite only calls this for records read
// with tag 1 and size 24.
void CZipFileHeader::PatchNtfsRecord(CZipExtraData& record) const {
    char* p = record.m_data;
    const time_t* times[3] = {&m_tModificationTime, &m_tLastAccessTime, &m_tCreationTime};
    for (int i = 0; i < 3; ++i) {
        if (*times[i] == m_tTimesRead[i]) continue;
        // Only the times changed: the others keep their bytes (fractions
        // of a second, a time not set) as read.
        ZipPlatform::FILETIME ft{0, 0};
        // A time cleared to zero is written as zero rather than converted.
        if (*times[i] != 0) ZipPlatform::ConvertTimeToFileTime(*times[i], ft);
        CBytesWriter::WriteBytes(p + 8 + 8 * i, ft.dwLowDateTime);
        CBytesWriter::WriteBytes(p + 12 + 8 * i, ft.dwHighDateTime);
    }
}

// The record matches only if its version byte is 1 and its CRC-32 equals that of the header's
// current encoded name or comment; an empty name gives CRC 0, so only a record holding 0 matches
// it.
bool CZipFileHeader::UnicodeRecordMatches(const char* data, unsigned length, bool name) const {
    const StringWithBuffer& text = name ? m_fileName : m_comment;
    CZipAutoBuffer converted;
    const CZipAutoBuffer* bytes = &text.GetBuffer();
    // When only the string is set, it is encoded the same way a write would encode it, so the CRC
    // is checked against the bytes that will be stored.
    if (!text.HasBuffer() && text.HasString()) {
        if (name) ConvertFileName(converted);
        else ConvertComment(converted);
        bytes = &converted;
    }
    // Version 1, then the CRC of the header's own name or comment bytes.
    if (length < 5 || data[0] != 1) return false;
    unsigned crc;
    CBytesWriter::ReadBytes(crc, data + 1);
    const unsigned size = bytes->GetSize();
    return crc == (unsigned)crc32(0, size ? (const Bytef*)bytes->GetBuffer() : Z_NULL, size);
}

// Returns true when the central extra bytes read from the archive can be written unchanged;
// otherwise fills extra with the records to write and returns false. Write and GetSize both depend
// on that contract.
bool CZipFileHeader::CentralExtraToWrite(CZipExtraField& extra) const {
    extra.Clear();
    const bool timesSet = m_tModificationTime || m_tCreationTime || m_tLastAccessTime;
    // Index 0 holds the modification time as read, 1 the access time and 2 the creation time, the
    // same order as the NTFS record.
    const bool sameTimes = m_tModificationTime == m_tTimesRead[0] && m_tLastAccessTime == m_tTimesRead[1] &&
                           m_tCreationTime == m_tTimesRead[2];
    const char* const bytes = m_centralExtraRead;
    const unsigned size = m_centralExtraRead.GetSize();
    const int count = m_aCentralExtraData.GetCount();
    // Until a record changes, nothing is built: the bytes read so far are
    // what the write gives, and a header that changes none costs no
    // allocation (nearly every one a change writes again).
    bool asRead = true;
    bool sameForeign = true;
    bool ntfs = false;
    int foreign = 0;  // the next of the header's records to match
    // Skips internal records in the caller's list, so only foreign ones are compared against the
    // bytes read.
    const auto nextForeign = [&] {
        while (foreign < count && CZipExtraField::IsInternal(m_aCentralExtraData.GetAt(foreign)->GetHeaderID()))
            ++foreign;
    };
    // The bytes were written from records parsed: the check on a length
    // only keeps the walk inside them.
    for (unsigned pos = 0; pos + 4 <= size;) {
        unsigned short id = 0, length = 0;
        CBytesWriter::ReadBytes(id, bytes + pos);
        CBytesWriter::ReadBytes(length, bytes + pos + 2);
        // A length that overruns the bytes ends the walk; the records after it are dropped.
        if (length > size - pos - 4) break;
        const char* const data = bytes + pos + 4;
        const unsigned start = pos;
        pos += 4u + length;
        bool keep = true, patch = false;
        if (!CZipExtraField::IsInternal(id)) {
            // Kept while the header's foreign records are the ones read;
            // otherwise all of them give way to the header's, below.
            nextForeign();
            // Foreign records must match one for one in id, length and bytes; an extra foreign
            // record with nothing left to compare also counts as a change.
            if (sameForeign && foreign < count) {
                const CZipExtraData& record = *m_aCentralExtraData.GetAt(foreign++);
                sameForeign = record.GetHeaderID() == id && record.m_data.GetSize() == length &&
                              (length == 0 || std::memcmp(record.m_data.GetBuffer(), data, length) == 0);
            } else {
                sameForeign = false;
            }
        } else if (id == CZipExtraField::hidNtfs) {
            unsigned short tag = 0, timesSize = 0;
            if (length >= kNtfsDataSize) {
                CBytesWriter::ReadBytes(tag, data + 4);
                CBytesWriter::ReadBytes(timesSize, data + 6);
            }
            // One NTFS record, and changed times only into one of the
            // layout they are read from.
            keep = !ntfs && (sameTimes || (timesSet && tag == 1 && timesSize == 24));
            patch = keep && !sameTimes;
            ntfs = ntfs || keep;
        } else if (id == CZipExtraField::hidUnicodePath || id == CZipExtraField::hidUnicodeComment) {
            keep = UnicodeRecordMatches(data, length, id == CZipExtraField::hidUnicodePath);
        } else if (id == CZipExtraField::hidZip64) {
            // The fields written hold every value themselves (one that
            // needs ZIP64 is refused), where the record read stood for
            // fields of 0xFFFFFFFF: kept, it would stand for none, which
            // 7z takes for a damaged header.
            keep = false;
        }
        // While every record so far is kept unchanged, nothing is copied.
        if (asRead && keep && !patch) continue;
        if (asRead) {
            // At the first change, the records before it, which were all kept as read, are parsed
            // into extra in one step, and later records are then appended one at a time.
            extra.Parse(bytes, start);
            asRead = false;
        }
        if (!keep) continue;
        CZipExtraData* copy = extra.CreateNew(id);
        copy->m_data.Allocate(length);
        if (length) std::memcpy(copy->m_data.GetBuffer(), data, length);
        if (patch) PatchNtfsRecord(*copy);
    }
    nextForeign();
    // Foreign records of the caller's that are left over, added after the read, also count as a
    // change.
    if (foreign != count) sameForeign = false;
    // Times set where no NTFS record was kept get one of their own.
    const bool addNtfs = timesSet && !ntfs;
    // Nothing changed and no NTFS record is missing, so the raw bytes serve as they are.
    if (asRead && sameForeign && !addNtfs) return true;
    // Reached only when the walk changed nothing but foreign records differ or an NTFS record must
    // be added, so all the read bytes are parsed first.
    if (asRead) extra.Parse(bytes, size);
    if (!sameForeign) {
        // The foreign records the caller changed take the place of those
        // read, ahead of the internal ones, in the caller's order.
        for (int i = extra.GetCount(); i-- > 0;)
            if (!CZipExtraField::IsInternal(extra.GetAt(i)->GetHeaderID())) extra.RemoveAt(i);
        for (int i = count; i-- > 0;) {
            const CZipExtraData& record = *m_aCentralExtraData.GetAt(i);
            if (CZipExtraField::IsInternal(record.GetHeaderID())) continue;
            *extra.CreateNew(record.GetHeaderID(), false) = record;
        }
    }
    if (addNtfs) WriteNtfsRecord(extra);
    return false;
}

unsigned CZipFileHeader::Write(CZipCentralDir* centralDir) {
    namespace C = ZipCentralHeader;
    // A header may be written into a directory other than its own; without either one there is
    // nowhere to write.
    if (!centralDir) centralDir = m_pCentralDir;
    if (!centralDir || !centralDir->m_pStorage) CZipException::Throw(CZipException::internalError);
    // Internal records are rebuilt from header fields, so only the caller's foreign records stay
    // in m_aCentralExtraData to be compared with the read bytes.
    m_aCentralExtraData.RemoveInternalHeaders();
    PrepareStringBuffers();
    CZipExtraField extra;
    const bool asRead = CentralExtraToWrite(extra);
    unsigned nameSize = m_fileName.GetBufferSize();
    unsigned commentSize = m_comment.GetBufferSize();
    if (nameSize > kMaxString || commentSize > kMaxString || (!asRead && !extra.Validate()))
        CZipException::Throw(CZipException::tooLongData);
    // Must match GetSize exactly, since both take their extra size from the same
    // CentralExtraToWrite result.
    unsigned extraSize = asRead ? m_centralExtraRead.GetSize() : unsigned(extra.GetTotalSize());
    unsigned size = C::kFixedSize + nameSize + extraSize + commentSize;
    CZipAutoBuffer buf(size);
    char* p = buf;
    std::memcpy(p + C::kSignature, m_gszSignature, C::kSignatureSize);
    // The system compatibility fills the high byte and the version the low byte; e.g.
    // compatibility 3 with version 20 gives 768 + 20 = 788.
    CBytesWriter::WriteBytes(p + C::kVersionMadeBy, (unsigned short)((m_iSystemCompatibility << 8) | m_uVersionMadeBy));
    CBytesWriter::WriteBytes(p + C::kVersionNeeded, m_uVersionNeeded);
    CBytesWriter::WriteBytes(p + C::kFlag, m_uFlag);
    CBytesWriter::WriteBytes(p + C::kMethod, m_uMethod);
    CBytesWriter::WriteBytes(p + C::kModTime, m_uModTime);
    CBytesWriter::WriteBytes(p + C::kModDate, m_uModDate);
    CBytesWriter::WriteBytes(p + C::kCrc32, m_uCrc32);
    CBytesWriter::WriteBytes(p + C::kComprSize, m_uComprSize);
    CBytesWriter::WriteBytes(p + C::kUncomprSize, m_uUncomprSize);
    CBytesWriter::WriteBytes(p + C::kNameSize, (unsigned short)nameSize);
    CBytesWriter::WriteBytes(p + C::kExtraSize, (unsigned short)extraSize);
    CBytesWriter::WriteBytes(p + C::kCommentSize, (unsigned short)commentSize);
    CBytesWriter::WriteBytes(p + C::kVolumeStart, m_uVolumeStart);
    CBytesWriter::WriteBytes(p + C::kInternalAttr, m_uInternalAttr);
    CBytesWriter::WriteBytes(p + C::kExternalAttr, m_uExternalAttr);
    CBytesWriter::WriteBytes(p + C::kOffset, m_uOffset);
    char* q = p + C::kFixedSize;
    if (nameSize) std::memcpy(q, m_fileName.GetBuffer().GetBuffer(), nameSize);
    q += nameSize;
    if (!asRead) extra.Write(q);
    else if (extraSize) std::memcpy(q, m_centralExtraRead.GetBuffer(), extraSize);
    q += extraSize;
    if (commentSize) std::memcpy(q, m_comment.GetBuffer().GetBuffer(), commentSize);
    centralDir->m_pStorage->Write(buf, size, true);
    ClearFileName();
    return size;
}

// ---- sizes --------------------------------------------------------------

unsigned CZipFileHeader::GetSize() const {
    // Runs the same decision as Write without writing anything, so the size predicted here is the
    // size Write returns.
    CZipExtraField extra;
    const unsigned extraSize =
        CentralExtraToWrite(extra) ? m_centralExtraRead.GetSize() : unsigned(extra.GetTotalSize());
    return ZipCentralHeader::kFixedSize + PredictFileNameSize() + extraSize + PredictCommentSize();
}

unsigned CZipFileHeader::GetLocalSize(bool real) const {
    // true gives the size of the last header written; false predicts it from the current name and
    // local extra records.
    if (real) return m_uLocalHeaderSize;
    return ZipLocalHeader::kFixedSize + PredictFileNameSize() + unsigned(m_aLocalExtraData.GetTotalSize());
}

unsigned CZipFileHeader::GetDataDescriptorSize(bool withSignature) const {
    if (!IsDataDescriptor()) return 0;
    // CRC plus two 4-byte sizes is 12 bytes, 16 with the signature; a ZIP64 local header widens
    // both sizes, giving 20 or 24.
    return (withSignature ? 16 : 12) + (m_bZip64Local ? 8 : 0);
}

unsigned CZipFileHeader::GetDataDescriptorSize(const CZipStorage* storage) const {
    return GetDataDescriptorSize(NeedsSignatureInDataDescriptor(storage));
}

bool CZipFileHeader::NeedsSignatureInDataDescriptor(const CZipStorage* storage) const {
    // A signature is required on segmented storage or for encrypted data; elsewhere it is left out
    // and the descriptor is 4 bytes shorter.
    return storage->IsSegmented() || IsEncrypted();
}

unsigned CZipFileHeader::GetEncryptedInfoSize() const {
    return CZipCryptograph::GetEncryptedInfoSize(m_uEncryptionMethod);
}

unsigned CZipFileHeader::GetDataSize(bool reduce) const {
    unsigned enc = GetEncryptedInfoSize();
    // reduce removes the encryption overhead from the stored size, otherwise adds it; e.g. 1000
    // stored bytes with 12 bytes of overhead give 988 or 1012.
    return reduce ? m_uComprSize - enc : m_uComprSize + enc;
}

bool CZipFileHeader::CompressionEfficient() const {
    // The overhead is taken off first so that encryption alone does not make compression look
    // useless.
    unsigned before = m_uComprSize - GetEncryptedInfoSize();
    return m_uUncomprSize >= before;
}

bool CZipFileHeader::IsWinZipAesEncryption() const {
    return CZipCryptograph::IsWinZipAesEncryption(m_uEncryptionMethod);
}

// ---- times --------------------------------------------------------------

bool CZipFileHeader::TimesChanged(const CZipFileHeader& before) {
    // Returns true when the change may stand: there is no directory to ask, nothing differs from
    // the snapshot, or the directory accepts it. Otherwise the snapshot's times are put back and
    // it returns false.
    if (!m_pCentralDir) return true;
    if (m_uModDate == before.m_uModDate && m_uModTime == before.m_uModTime &&
        m_tModificationTime == before.m_tModificationTime && m_tCreationTime == before.m_tCreationTime &&
        m_tLastAccessTime == before.m_tLastAccessTime)
        return true;
    if (m_pCentralDir->OnFileCentralChange()) return true;
    m_uModDate = before.m_uModDate;
    m_uModTime = before.m_uModTime;
    m_tModificationTime = before.m_tModificationTime;
    m_tCreationTime = before.m_tCreationTime;
    m_tLastAccessTime = before.m_tLastAccessTime;
    return false;
}

void CZipFileHeader::SetModificationTime(const time_t& ttime, bool extended) {
    if (!m_pCentralDir) {
        PutModificationTime(ttime, extended);
        return;
    }
    // A full copy is taken as the snapshot so that TimesChanged can restore every time field if
    // the directory refuses.
    const CZipFileHeader before(*this);
    PutModificationTime(ttime, extended);
    TimesChanged(before);
}

void CZipFileHeader::SetCreationTime(const time_t& ttime) { SetExtendedTime(&CZipFileHeader::m_tCreationTime, ttime); }

void CZipFileHeader::SetLastAccessTime(const time_t& ttime) {
    SetExtendedTime(&CZipFileHeader::m_tLastAccessTime, ttime);
}

// Takes a pointer to member so that the creation and access setters share one snapshot-and-notify
// path.
void CZipFileHeader::SetExtendedTime(time_t CZipFileHeader::*field, const time_t& ttime) {
    if (!m_pCentralDir) {
        this->*field = ttime;
        return;
    }
    const CZipFileHeader before(*this);
    this->*field = ttime;
    TimesChanged(before);
}

void CZipFileHeader::PutModificationTime(const time_t& ttime, bool extended) {
    // A non-extended set clears all three extended times, so only the DOS fields remain and no
    // NTFS record is added on write.
    if (extended) {
        m_tModificationTime = ttime;
    } else {
        m_tModificationTime = 0;
        m_tCreationTime = 0;
        m_tLastAccessTime = 0;
    }
    struct tm t;
    // A time that cannot be converted falls back to the earliest DOS moment rather than leaving
    // stale fields.
    if (!localtime_r(&ttime, &t)) {
        m_uModDate = 33;
        m_uModTime = 0;
        return;
    }
    int year = t.tm_year + 1900;
    // The DOS year field counts 1980..2107: times outside are clamped to
    // the first or last representable moment, never wrapped.
    if (year < 1980) {
        m_uModDate = 33;  // 1 January 1980
        m_uModTime = 0;
        return;
    }
    if (year > 2107) {
        // These give 31 December 2107 at 23:59:58, the last value the fields can hold.
        m_uModDate = (unsigned short)(31 + 12 * 32 + 127 * 512);
        m_uModTime = (unsigned short)(29 + 59 * 32 + 23 * 2048);
        return;
    }
    // Day, month times 32, and years since 1980 times 512; e.g. 15 March 2000 gives 15 + 96 + 20 *
    // 512 = 10351. Seconds are halved, so 10:30:45 gives 22 + 960 + 20480 = 21462.
    m_uModDate = (unsigned short)(t.tm_mday + (t.tm_mon + 1) * 32 + (year - 1980) * 512);
    m_uModTime = (unsigned short)(t.tm_sec / 2 + t.tm_min * 32 + t.tm_hour * 2048);
}

time_t CZipFileHeader::GetModificationTime() const {
    // An extended time wins; the DOS fields are only the fallback, and they lose odd seconds.
    if (m_tModificationTime != 0) return m_tModificationTime;
    struct tm t;
    std::memset(&t, 0, sizeof t);
    t.tm_sec = (m_uModTime & 0x1F) * 2;
    t.tm_min = (m_uModTime >> 5) & 0x3F;
    t.tm_hour = m_uModTime >> 11;
    t.tm_mday = m_uModDate & 0x1F;
    t.tm_mon = ((m_uModDate >> 5) & 0x0F) - 1;
    t.tm_year = (m_uModDate >> 9) + 1980 - 1900;
    // Lets mktime decide on daylight saving, since the DOS fields hold local time without saying.
    t.tm_isdst = -1;
    return mktime(&t);
}

// ---- attributes ---------------------------------------------------------

unsigned CZipFileHeader::GetSystemAttr() const {
    int sys = ZipPlatform::GetSystemID();
    int compat = m_iSystemCompatibility;
    // For a system without a conversion, attributes are not read at all: the name alone picks
    // directory or file defaults.
    if (!ZipCompatibility::IsPlatformSupported(compat))
        return EndsWithSeparator(m_fileName) ? ZipPlatform::GetDefaultDirAttributes() : ZipPlatform::GetDefaultAttributes();
    // Unix keeps its attributes in the high 16 bits of the external field; other systems keep them
    // in the low 16.
    unsigned raw = compat == ZipCompatibility::zcUnix ? (m_uExternalAttr >> 16) : (m_uExternalAttr & 0xFFFF);
    unsigned attr = ZipCompatibility::ConvertToSystem(raw, compat, sys);
    // An entry with no compressed data or no attributes, whose name ends in a separator, gets
    // directory bits added, so a bare name like "docs/" still reads as a directory.
    if ((m_uComprSize == 0 || m_uExternalAttr == 0) && !ZipPlatform::IsDirectory(attr) && EndsWithSeparator(m_fileName)) {
        raw |= ZipCompatibility::ConvertToSystem(ZipPlatform::GetDefaultDirAttributes(), sys, compat);
        attr = ZipCompatibility::ConvertToSystem(raw, compat, sys);
    }
    // Directories from systems other than Unix lose their own bits in favour of the host's
    // directory defaults.
    if (ZipPlatform::IsDirectory(attr) && compat != ZipCompatibility::zcUnix) attr = ZipPlatform::GetDefaultDirAttributes();
    return attr;
}

bool CZipFileHeader::SetSystemAttr(unsigned attr) {
    int sys = ZipPlatform::GetSystemID();
    int compat = m_iSystemCompatibility;
    unsigned value;
    if (compat == ZipCompatibility::zcUnix) {
        value = ZipCompatibility::ConvertToSystem(attr, sys, compat) << 16;
        if (ZipPlatform::IsDirectory(attr)) value |= ZipCompatibility::attDir;
    } else {
        // A non-Unix entry stores its own form in the low half and a Unix form in the high half,
        // so both kinds of reader find attributes.
        value = (ZipCompatibility::ConvertToSystem(attr, sys, compat) & 0xFFFF) |
                (ZipCompatibility::ConvertToSystem(attr, sys, ZipCompatibility::zcUnix) << 16);
    }
    // An unchanged value returns success without telling the directory, so no rewrite is
    // triggered.
    if (value == m_uExternalAttr) return true;
    // Set before the directory is told: with auto-finalize it is written
    // at once, and must hold the new value.
    const unsigned old = m_uExternalAttr;
    m_uExternalAttr = value;
    if (m_pCentralDir && !m_pCentralDir->OnFileCentralChange()) {
        m_uExternalAttr = old;
        return false;
    }
    return true;
}

// A trailing separator makes a directory whatever the attributes say:
// tools disagree on those, never on the name.
bool CZipFileHeader::IsDirectory() const {
    // GetSystemAttr already treats such names as directories in some cases, but this check holds
    // for every system compatibility.
    return EndsWithSeparator(m_fileName) || ZipPlatform::IsDirectory(GetSystemAttr());
}

void CZipFileHeader::SetSystemCompatibility(int system, bool convertAttributes) {
    // Without conversion, only the system byte changes and the raw external attributes are read
    // differently from now on.
    if (!convertAttributes || system == m_iSystemCompatibility) {
        m_iSystemCompatibility = (unsigned char)system;
        return;
    }
    // The attributes are read under the old system and stored again under the new one, so their
    // meaning survives the change.
    unsigned attr = GetSystemAttr();
    m_iSystemCompatibility = (unsigned char)system;
    SetSystemAttr(attr);
}

// ---- names and comments -------------------------------------------------

unsigned CZipFileHeader::GetDefaultFileNameCodePage() const {
    return ZipCompatibility::GetDefaultNameCodePage(m_iSystemCompatibility);
}

unsigned CZipFileHeader::GetDefaultCommentCodePage() const {
    return ZipCompatibility::GetDefaultCommentCodePage(m_iSystemCompatibility);
}

void CZipFileHeader::ConvertFileName(CZipAutoBuffer& buffer) const {
    CZipString name = m_fileName.HasString() ? m_fileName.GetString() : CZipString();
    // Separators are adjusted by SlashBackslashChg before encoding, in the code page that the
    // system compatibility selects.
    ZipCompatibility::SlashBackslashChg(name, false);
    ZipCompatibility::ConvertStringToBuffer(name, buffer, GetDefaultFileNameCodePage());
}

void CZipFileHeader::ConvertFileName(CZipString& text) const {
    ZipCompatibility::ConvertBufferToString(text, m_fileName.GetBuffer(), GetDefaultFileNameCodePage());
    // The reverse direction: raw bytes are decoded and separators normalized, so callers see one
    // separator style.
    ZipCompatibility::NormalizePathSeparators(text);
}

void CZipFileHeader::ConvertComment(CZipAutoBuffer& buffer) const {
    ZipCompatibility::ConvertStringToBuffer(m_comment.HasString() ? m_comment.GetString().c_str() : "", buffer,
                                            GetDefaultCommentCodePage());
}

void CZipFileHeader::ConvertComment(CZipString& text) const {
    ZipCompatibility::ConvertBufferToString(text, m_comment.GetBuffer(), GetDefaultCommentCodePage());
}

// Decodes lazily on first use; clearBuffer drops the raw bytes, so the next write encodes again
// from the string.
CZipString& CZipFileHeader::GetFileName(bool clearBuffer) {
    if (!m_fileName.HasString()) {
        m_fileName.AllocateString();
        ConvertFileName(m_fileName.GetString());
    }
    if (clearBuffer) m_fileName.ClearBuffer();
    return m_fileName.GetString();
}

bool CZipFileHeader::SetFileName(const char* name, bool centralOnly) {
    CZipString newName(name);
    // Leading separators are stripped, except from a directory renamed to a single separator.
    if (!(IsDirectory() && newName.GetLength() == 1 && CZipPathComponent::IsSeparator(newName[0])))
        CZipPathComponent::RemoveSeparatorsLeft(newName);
    if (!m_pCentralDir) {
        m_fileName.ClearBuffer();
        m_fileName.SetString(newName);
        return true;
    }
    // Its length field has 16 bits: refused now, not when the directory
    // is written. (A template's name is refused by the add that writes it.)
    if (!FitsLengthField(newName, GetDefaultFileNameCodePage())) return false;
    CZipString current = GetFileName(false);
    CZipString wanted = newName;
    // The directory adjusts the wanted name's trailing separator so that "a" and "a/" compare
    // equal for a directory and the same name with a separator compares equal for a file; an
    // unchanged name then needs no notification.
    if (IsDirectory()) CZipPathComponent::AppendSeparator(wanted);
    else CZipPathComponent::RemoveSeparators(wanted);
    if (current.Collate(wanted) == 0) return true;
    m_fileName.ClearBuffer();
    m_fileName.SetString(newName);
    // Marked before the commit the change may trigger, so that the commit
    // writes this entry's local header too.
    const bool wasModified = IsModified();
    if (!centralOnly) SetModified();
    bool ok = m_pCentralDir->OnFileNameChange(this, centralOnly);
    // Only a full change is rolled back on refusal, restoring the old name and modified flag.
    if (!centralOnly && !ok) {
        m_fileName.ClearBuffer();
        m_fileName.SetString(current);
        SetModified(wasModified);
    }
    return ok;
}

CZipString CZipFileHeader::GetComment(bool clearBuffer) {
    if (!m_comment.HasString()) {
        m_comment.AllocateString();
        ConvertComment(m_comment.GetString());
    }
    if (clearBuffer) m_comment.ClearBuffer();
    return m_comment.GetString();
}

bool CZipFileHeader::SetComment(const char* comment) {
    if (!m_pCentralDir) {
        m_comment.ClearBuffer();
        m_comment.SetString(comment);
        return true;
    }
    if (!FitsLengthField(comment, GetDefaultCommentCodePage())) return false;
    CZipString current = GetComment(false);
    // An equal comment returns success without notifying the directory.
    if (current.Collate(comment) == 0) return true;
    m_comment.ClearBuffer();
    m_comment.SetString(comment);
    if (!m_pCentralDir->OnFileCentralChange()) {
        // On refusal the old string comes back; the cleared buffer is rebuilt from it by
        // PrepareStringBuffers before the next write.
        m_comment.SetString(current);
        return false;
    }
    return true;
}

unsigned short CZipFileHeader::PredictFileNameSize() const {
    // The raw bytes give the size when present; otherwise the string is encoded into a scratch
    // buffer only to measure it.
    if (m_fileName.HasBuffer() || !m_fileName.HasString()) return (unsigned short)m_fileName.GetBufferSize();
    CZipAutoBuffer buffer;
    ConvertFileName(buffer);
    return (unsigned short)buffer.GetSize();
}

unsigned short CZipFileHeader::PredictCommentSize() const {
    if (m_comment.HasBuffer() || !m_comment.HasString()) return (unsigned short)m_comment.GetBufferSize();
    CZipAutoBuffer buffer;
    ConvertComment(buffer);
    return (unsigned short)buffer.GetSize();
}

void CZipFileHeader::PrepareStringBuffers() {
    // Only a string without bytes is encoded; raw bytes read from an archive stay exactly as they
    // were.
    if (!m_fileName.HasBuffer() && m_fileName.HasString()) ConvertFileName(m_fileName.GetBuffer());
    if (!m_comment.HasBuffer() && m_comment.HasString()) ConvertComment(m_comment.GetBuffer());
}

void CZipFileHeader::RemoveStaleLocalRecords() {
    // Walks backwards so that RemoveAt does not shift records not yet visited.
    for (int i = m_aLocalExtraData.GetCount(); i-- > 0;) {
        const CZipExtraData& record = *m_aLocalExtraData.GetAt(i);
        const unsigned short id = record.GetHeaderID();
        // A WinZip AES record is always dropped here.
        bool stale = id == CZipExtraField::hidWinZipAes;
        if (id == CZipExtraField::hidUnicodePath || id == CZipExtraField::hidUnicodeComment)
            stale = !UnicodeRecordMatches(record.m_data, record.m_data.GetSize(), id == CZipExtraField::hidUnicodePath);
        if (stale) m_aLocalExtraData.RemoveAt(i);
    }
}

// Runs the name and local extra checks that WriteLocal throws on, without writing, so a caller can
// refuse first; the comment is not checked.
bool CZipFileHeader::CanBeWrittenLocally() const {
    unsigned nameSize = m_fileName.GetBufferSize();
    if (!m_fileName.HasBuffer() && m_fileName.HasString()) {
        CZipAutoBuffer bytes;
        ConvertFileName(bytes);
        nameSize = bytes.GetSize();
    }
    return nameSize <= kMaxString && m_aLocalExtraData.Validate();
}
