// Room kept ahead of entries added to an archive whose directory stood on
// disk. A copy of the directory waits at the room's far end, so that until
// the new directory is written (and the file cut behind it) the file stays
// a readable archive of the entries before the adds, whether the add fails,
// the disk fills or the process is killed; the room is written, not only
// sized, so a full disk fails before anything is taken off.
#include <algorithm>

#include "ZipBundle.h"
#include "ZipChangeEngine.h"
#include "ZipCompatibility.h"
#include "ZipException.h"

namespace {
// Rooms grow by at least this much, so that a run of small adds does not
// write a copy of the directory for every one.
const unsigned long long kMinRoom = 256 * 1024;
}  // namespace

unsigned long long CZipBundle::EntryBound(const CZipFileHeader& header, unsigned long long dataSize) {
    CZipFileHeader probe(header);
    // Deflate's worst case: a few bytes per stored block of its own.
    probe.m_uComprSize = unsigned(std::min<unsigned long long>(dataSize + (dataSize >> 10) + 64, kMaxZipOffset));
    return (unsigned long long)PredictMaximumFileSizeInArchive(probe) + 1024;
}

bool CZipChangeEngine::KeepRoomFor(unsigned long long entryBound) {
    CZipCentralDir::CInfo& info = *m_centralDir.m_pInfo;
    const bool open = HasRoom();
    if (m_storage.IsSegmented() || (!open && !info.m_bInArchive)) return false;
    m_storage.Flush();
    const unsigned long long dataEnd = open ? m_storage.m_uDataEnd : info.m_uOffset;
    const unsigned long long copySize = m_centralDir.GetWrittenSize();
    const unsigned long long need = entryBound + copySize;
    // Room is taken only where the standing directory lists nothing: an
    // entry removed last keeps its bytes while that directory lists it.
    if (open && dataEnd >= m_uListedEnd && dataEnd + need <= m_uRoomEnd) return true;
    // Behind everything the file holds: the directory that stands now stays
    // whole until the new copy is down.
    const unsigned long long fileEnd = m_storage.m_pFile->GetLength() - m_storage.m_uBytesBeforeZip;
    const unsigned long long at = std::max(dataEnd + need + std::max(need, kMinRoom), fileEnd);
    // No room within ZIP offsets: the add goes on the plain road.
    if (at + copySize > kMaxZipOffset) return false;
    LayRoom(fileEnd, at, copySize, dataEnd);
    return true;
}

void CZipChangeEngine::LayRoom(unsigned long long from, unsigned long long at, unsigned long long copySize,
                               unsigned long long listedEnd) {
    // The last copy written whole: it lists the entries added into the
    // old room, which no other directory on disk may list, so a failure
    // keeps it rather than going back to where the room began.
    Standing kept = Save(from);
    try {
        // A small directory goes down once every kRoomStep bytes, front to
        // back: wherever a kill cuts a write, a copy (or the old directory)
        // before the cut is in reach of readers. A larger one keeps the one
        // write of its copy as a window.
        for (unsigned long long end = from;;) {
            const unsigned long long where =
                copySize <= kRoomStep ? std::min(end + kRoomStep - copySize, at) : at;
            WriteDirectoryAt(where);
            m_storage.m_uDataEnd = listedEnd;
            Stands(where, listedEnd);
            kept = Save(where + copySize);
            FillWithZeros(end, where);
            end = where + copySize;
            if (where == at) break;
        }
    } catch (...) {
        Return(kept);
        throw;
    }
}

CZipChangeEngine::Standing CZipChangeEngine::Save(unsigned long long length) const {
    const CZipCentralDir::CInfo& info = *m_centralDir.m_pInfo;
    Standing s;
    s.offset = info.m_uOffset;
    s.size = info.m_uSize;
    s.entries = info.m_uEntriesNumber;
    s.volumeEntries = info.m_uVolumeEntriesNo;
    s.inArchive = info.m_bInArchive;
    s.roomEnd = m_uRoomEnd;
    s.record = m_uStandingRecord;
    s.end = m_uStandingEnd;
    s.listedEnd = m_uListedEnd;
    s.dataEnd = m_storage.m_uDataEnd;
    s.length = length;
    return s;
}

void CZipChangeEngine::Return(const Standing& s) {
    m_storage.EmptyWriteBuffer();
    try {
        m_storage.m_pFile->SetLength(s.length + m_storage.m_uBytesBeforeZip);
        m_storage.m_pFile->SeekToEnd();
    } catch (...) {
    }
    CZipCentralDir::CInfo& info = *m_centralDir.m_pInfo;
    info.m_uOffset = s.offset;
    info.m_uSize = s.size;
    info.m_uEntriesNumber = s.entries;
    info.m_uVolumeEntriesNo = s.volumeEntries;
    info.m_bInArchive = s.inArchive;
    m_uRoomEnd = s.roomEnd;
    m_uStandingRecord = s.record;
    m_uStandingEnd = s.end;
    m_uListedEnd = s.listedEnd;
    m_storage.m_uDataEnd = s.dataEnd;
}

void CZipChangeEngine::EntryWritten() {
    if (m_storage.m_uDataEnd == ~0ull) return;
    m_storage.Flush();
    // A replacement in the middle leaves the end where it is.
    m_storage.m_uDataEnd = std::max(m_storage.m_uDataEnd, m_storage.GetPosition());
}

void CZipChangeEngine::SettleRoom() {
    // Only adds that the standing directory does not list need it.
    if (!HasRoom() || m_storage.m_uDataEnd <= m_uListedEnd) return;
    WriteDirectory(m_storage.m_uDataEnd, 2);
}

void CZipChangeEngine::ForgetRoom() {
    m_storage.m_uDataEnd = ~0ull;
    m_uRoomEnd = ~0ull;
}
