/*
 * Encrypts an archive's unencrypted entries where they lie, making room for each one's encryption
 * header and larger data descriptor by shifting the bytes behind it toward the end. Collect reads
 * each listed entry's local header and descriptor. OrderAndMeasure sorts the entries by offset and
 * adds up their growth, BuildMovePlan turns that into move steps, and Move runs them. EncryptEach
 * then encrypts every entry at its new offset, using the bundle's buffer and cryptograph, which
 * Release gives back. After a stop or failure, Settle finishes the moves and decides, entry by
 * entry, whether it stays encrypted, goes back to plain or is dropped from the central directory.
 */
#include "ZipInPlaceEncryption.h"

#include <algorithm>
#include <cstring>

#include "BytesWriter.h"
#include "ZipBundle.h"
#include "ZipCryptograph.h"
#include "ZipLocalHeaderLayout.h"

using ZipLib::CBytesWriter;

namespace {

// The bytes taken to come before the data once it is encrypted: the data of each entry lands this
// far behind its unchanged local header.
const unsigned kEncryptionHeader = 12;
// An encrypted entry's descriptor carries its signature.
const bool kNewDescriptorSignature = true;

// The local header's size fields made 0, as the descriptor now gives the
// sizes; in ZIP64 form the marked fields stay marked and the record's
// values become 0, as python's zipfile writes a streamed entry.
void ClearLocalSizes(std::string& local) {
    namespace L = ZipLocalHeader;
    unsigned short nameSize, extraSize;
    CBytesWriter::ReadBytes(nameSize, &local[L::kNameSize]);
    CBytesWriter::ReadBytes(extraSize, &local[L::kExtraSize]);
    size_t record = 0, recordSize = 0;
    // Walks the extra field's records (2-byte ID, 2-byte size, data) to find the ZIP64 record; a
    // record that would run past the field's end is not taken, and record stays 0, which no real
    // record offset can be.
    for (size_t at = L::kFixedSize + nameSize, end = at + extraSize; at + 4 <= end;) {
        unsigned short id, size;
        CBytesWriter::ReadBytes(id, &local[at]);
        CBytesWriter::ReadBytes(size, &local[at + 2]);
        if (id == CZipExtraField::hidZip64 && at + 4 + size <= end) {
            record = at + 4;
            recordSize = size;
            break;
        }
        at += 4 + size;
    }
    // marked counts the 8-byte values already taken from the record, which holds them in field
    // order, uncompressed first. Example: both fields 0xFFFFFFFF and a 16-byte record zero bytes
    // 0-7 and then 8-15 of its data.
    size_t marked = 0;
    for (unsigned field : {L::kUncomprSize, L::kComprSize}) {
        unsigned value;
        CBytesWriter::ReadBytes(value, &local[field]);
        if (record && value == L::kZip64Mark && recordSize >= (marked + 1) * 8) {
            std::memset(&local[record + marked * 8], 0, 8);
            ++marked;
        } else {
            // A field that is not marked, or whose value the record has no room for, is itself set
            // to 0.
            CBytesWriter::WriteBytes(&local[field], 0u);
        }
    }
}

// The local header with a record of `pad` bytes more (zeros, under the ID
// Android's zipalign pads with) at the end of its extra field; as it is
// when the field cannot grow so much.
std::string PaddedLocalHeader(const std::string& local, unsigned pad) {
    namespace L = ZipLocalHeader;
    unsigned short extraSize;
    CBytesWriter::ReadBytes(extraSize, &local[L::kExtraSize]);
    // Fewer than 4 bytes cannot hold a record's ID and size, and the extra field's length must
    // still fit its 16-bit field.
    if (pad < 4 || extraSize + pad > 0xFFFF) return local;
    std::string padded = local + std::string(pad, '\0');
    CBytesWriter::WriteBytes(&padded[L::kExtraSize], (unsigned short)(extraSize + pad));
    CBytesWriter::WriteBytes(&padded[local.size()], (unsigned short)0xD935);
    // The size counts only the data after the record's 4-byte head: a pad of 12 gives a record
    // with 8 zero bytes.
    CBytesWriter::WriteBytes(&padded[local.size() + 2], (unsigned short)(pad - 4));
    return padded;
}

}  // namespace

// Example: an entry with no descriptor that gets a 16-byte one grows by 12 + 16 = 28; one whose
// 12-byte descriptor becomes a signed 16-byte one grows by 12 + 4 = 16.
unsigned long long CZipInPlaceEncryption::Entry::Growth() const { return kEncryptionHeader + m_uDescriptorSizeDiff; }

CZipInPlaceEncryption::CZipInPlaceEncryption(CZipBundle& zip, CZipArray<unsigned short>* indexes) : m_zip(zip) {
    // Sorting lets std::unique below remove repeats; the list built without indexes is already in
    // order.
    if (indexes) {
        indexes->Sort(true);
        m_listed.assign(indexes->begin(), indexes->end());
    } else {
        for (unsigned short i = 0; i < zip.GetCount(); ++i) m_listed.push_back(i);
    }
    // A repeated index would encrypt its entry twice.
    m_listed.erase(std::unique(m_listed.begin(), m_listed.end()), m_listed.end());
}

CZipInPlaceEncryption::~CZipInPlaceEncryption() = default;

// ---- collecting: nothing changes ----------------------------------------

bool CZipInPlaceEncryption::Collect(unsigned long long dataEnd) {
    // dataEnd bounds every read and every entry. m_uEnd tracks the end of the archive's data as
    // moves and settling change it.
    m_uDataEnd = m_uEnd = dataEnd;
    CZipActionCallback* cb = m_zip.GetCallback(CZipActionCallback::cbEncryptPrepare);
    if (cb) {
        cb->BeginProgress(nullptr, nullptr);
        cb->SetProgressTotal(m_listed.size());
    }
    bool stopped = false;
    // Listed indexes are visited from the last down. Invalid indexes and entries already encrypted
    // are skipped, though each still counts one step of progress.
    for (size_t i = m_listed.size(); i-- > 0;) {
        const unsigned short index = m_listed[i];
        if (m_zip.m_centralDir.IsValidIndex(index) && !m_zip.m_centralDir[index]->IsEncrypted()) CollectEntry(index);
        if (cb && !cb->RequestCallback(1)) {
            stopped = true;
            break;
        }
    }
    if (cb && !stopped && !cb->RequestLastCallback(0)) stopped = true;
    if (cb) cb->EndProgress();
    // A stop here leaves the archive as it was, so it is reported as a safe abort.
    if (stopped) m_zip.ThrowError(CZipException::abortedSafely);
    // False when no listed entry needs encrypting.
    return !m_entries.empty();
}

void CZipInPlaceEncryption::CollectEntry(unsigned short index) {
    CZipFileHeader* h = m_zip.m_centralDir[index];
    // ReadLocal checks the local header against the central one; any mismatch makes the archive
    // unusable for this operation.
    if (!h->ReadLocal(&m_zip.m_centralDir)) m_zip.ThrowError(CZipException::badZipFile);
    Entry e;
    e.m_pHeader = h;
    e.m_uIndex = index;
    e.oldOffset = h->m_uOffset;
    e.localSize = h->GetLocalSize(true);
    e.dataSize = h->m_uComprSize;
    e.m_uUncompressedOffset = e.oldOffset + e.localSize;
    // The local header keeps its bytes and size: rewritten from the
    // central record it could lose records and shrink.
    e.m_uLocalSizeDiff = 0;
    e.localHeader.resize(e.localSize);
    CZipStorage& storage = m_zip.m_storage;
    storage.Seek(e.oldOffset, CZipStorage::seekFromBeginning);
    storage.Read(&e.localHeader[0], e.localSize, true);
    // The descriptor lies right behind the compressed data.
    if (h->IsDataDescriptor()) e.descriptor = ReadDescriptor(*h, e.DataStart() + e.dataSize);
    // With the flag set the descriptor's size is known before it exists.
    CZipFileHeader withDescriptor(*h);
    withDescriptor.m_uFlag |= CZipFileHeader::flDataDescriptor;
    // New size minus old; the new descriptor always has its signature, so the difference is never
    // negative. Example: no old descriptor gives 16, or 24 after a local header of ZIP64 form.
    e.m_uDescriptorSizeDiff =
        withDescriptor.GetDataDescriptorSize(kNewDescriptorSignature) - unsigned(e.descriptor.size());
    m_entries.push_back(std::move(e));
}

std::string CZipInPlaceEncryption::ReadDescriptor(const CZipFileHeader& header, unsigned long long at) {
    // Tools write it with or without its signature: the bytes tell.
    const unsigned withSignature = header.GetDataDescriptorSize(true), plain = header.GetDataDescriptorSize(false);
    // avail is how many descriptor bytes can lie before the data end, at most the signed size; it
    // is 0 when at is already at or past the end.
    const unsigned avail =
        at >= m_uDataEnd ? 0 : unsigned(std::min<unsigned long long>(withSignature, m_uDataEnd - at));
    // Zeroed so that bytes past a short read compare as zeros.
    char buf[24] = {};
    if (avail) {
        m_zip.m_storage.Seek(at, CZipStorage::seekFromBeginning);
        m_zip.m_storage.Read(buf, avail, true);
    }
    const bool signature = avail >= withSignature && std::memcmp(buf, CZipStorage::m_gszExtHeaderSignat, 4) == 0;
    unsigned size;
    // A signed descriptor that matches wins. Otherwise a plain one that matches is taken, and when
    // neither matches, the signature alone decides the size.
    if (signature && header.DescriptorMatches(buf + 4)) size = withSignature;
    else if (avail >= plain && header.DescriptorMatches(buf)) size = plain;
    else size = signature ? withSignature : plain;
    // Example: a 12-byte plain descriptor with only 8 bytes left before the data end throws
    // badZipFile.
    if (size > avail) m_zip.ThrowError(CZipException::badZipFile);
    return std::string(buf, size);
}

// ---- ordering and measuring: nothing changes ----------------------------

unsigned long long CZipInPlaceEncryption::OrderAndMeasure() {
    // Data order, not index order: other tools need not keep them alike.
    const unsigned short count = m_zip.GetCount();
    // Every entry of the archive, not just those to encrypt, in the order their bytes lie.
    std::vector<CZipFileHeader*> order;
    for (unsigned short i = 0; i < count; ++i) order.push_back(m_zip.m_centralDir[i]);
    std::sort(order.begin(), order.end(),
              [](const CZipFileHeader* a, const CZipFileHeader* b) { return a->m_uOffset < b->m_uOffset; });
    // Entries that share or overlap their bytes cannot each grow.
    for (size_t i = 0; i < order.size(); ++i)
        if ((i + 1 < order.size() && order[i]->m_uOffset == order[i + 1]->m_uOffset) ||
            order[i]->m_uOffset >= m_uDataEnd)
            m_zip.ThrowError(CZipException::badZipFile);
    // The entries to encrypt are put in the same offset order, so the index into order below only
    // ever moves forward.
    std::sort(m_entries.begin(), m_entries.end(),
              [](const Entry& a, const Entry& b) { return a.oldOffset < b.oldOffset; });
    size_t at = 0;
    for (size_t k = 0; k < m_entries.size(); ++k) {
        Entry& e = m_entries[k];
        while (order[at] != e.m_pHeader) ++at;
        // stop is where the next entry to encrypt begins, or the data end after the last one.
        const unsigned long long stop = k + 1 < m_entries.size() ? m_entries[k + 1].oldOffset : m_uDataEnd;
        // The entry's data and descriptor must end before the next header of any entry, or growing
        // it would overwrite that entry.
        if (e.OldEnd() > (at + 1 < order.size() ? order[at + 1]->m_uOffset : m_uDataEnd))
            m_zip.ThrowError(CZipException::badZipFile);
        // The stretch is every entry between this one and the next to encrypt; it shifts as one
        // block.
        for (size_t j = at + 1; j < order.size() && order[j]->m_uOffset < stop; ++j) e.stretch.Add(order[j]);
        e.stretchStart = e.OldEnd();
        e.stretchEnd = stop;
        // before is the growth of all earlier entries to encrypt. Example: entries at 0 and 1000,
        // the first growing by 28, give the second before = 28.
        e.before = m_uGrowth;
        m_uGrowth += e.Growth();
        // Each stretch byte is moved once, and each data byte is moved and then encrypted, so data
        // counts twice toward progress.
        m_uToProcess += (e.stretchEnd - e.stretchStart) + 2ull * e.dataSize;
    }
    return m_uGrowth;
}

// ---- moving -------------------------------------------------------------

void CZipInPlaceEncryption::BuildMovePlan(CZipMovePlan& plan) {
    m_pPlan = &plan;
    CZipActionCallback* mover = m_zip.GetCallback(CZipActionCallback::cbEncryptMoveData);
    // Each entry gets two steps. Its data shifts by the earlier growth plus its encryption header,
    // and the stretch behind it by the earlier growth plus its whole growth. Example: first entry,
    // growth 28: data shifts 12 and the stretch 28, leaving 16 bytes for the larger descriptor.
    for (size_t k = m_entries.size(); k-- > 0;) {
        Entry& e = m_entries[k];
        e.stretchStep = &plan.Add("entries behind an entry to encrypt", e.stretchStart, e.stretchEnd,
                                        e.before + e.Growth(), true);
        e.stretchStep->entries = e.stretch;
        e.dataStep = &plan.Add("entry to encrypt", e.DataStart(), e.DataStart() + e.dataSize,
                                     e.before + kEncryptionHeader, true);
        for (CZipMoveStep* step : {e.stretchStep, e.dataStep}) {
            step->callback = mover;
            step->lastCall = true;
            step->progress = true;
        }
    }
    m_multi = m_zip.GetCallback(CZipActionCallback::cbMultiEncrypt);
}

void CZipInPlaceEncryption::Move(CZipChange& change, unsigned long long growth) {
    if (m_multi)
        m_multi->MultiActionsInit(unsigned(m_entries.size()), m_uToProcess, CZipActionCallback::cbEncryptMoveData);
    change.Move(growth);
    // Once all moves are done, the data ends later by the summed growth.
    m_uEnd = m_uDataEnd + m_uGrowth;
}

// ---- encrypting where the entries now stand -----------------------------

void CZipInPlaceEncryption::EncryptEach() {
    // Both are shared with the bundle and given back by Release.
    m_zip.InitBuffer();
    m_zip.CreateCryptograph(m_zip.m_iEncryptionMethod);
    if (m_multi) m_multi->SetReactType(CZipActionCallback::cbEncrypt);
    CZipActionCallback* encryptor = m_zip.GetCallback(CZipActionCallback::cbEncrypt);
    for (Entry& e : m_entries) {
        EncryptEntry(e, encryptor);
        if (m_multi) m_multi->MultiActionsNext();
    }
}

std::string CZipInPlaceEncryption::SealedLocalHeader(const Entry& e) const {
    namespace L = ZipLocalHeader;
    const CZipFileHeader& sealed = *e.sealed;
    // Readers check the password against this time.
    std::string local = e.localHeader;
    unsigned short localFlags;
    CBytesWriter::ReadBytes(localFlags, &local[L::kFlag]);
    const unsigned short encryptedFlags = CZipFileHeader::flEncrypted | CZipFileHeader::flDataDescriptor;
    CBytesWriter::WriteBytes(&local[L::kFlag], (unsigned short)(localFlags | (sealed.m_uFlag & encryptedFlags)));
    CBytesWriter::WriteBytes(&local[L::kModTime], sealed.m_uModTime);
    CBytesWriter::WriteBytes(&local[L::kModDate], sealed.m_uModDate);
    CBytesWriter::WriteBytes(&local[L::kCrc32], sealed.m_uCrc32);
    ClearLocalSizes(local);
    return local;
}

void CZipInPlaceEncryption::EncryptEntry(Entry& e, CZipActionCallback* encryptor) {
    CZipStorage& storage = m_zip.m_storage;
    CZipAbstractFile* file = storage.m_pFile;
    char* buffer = m_zip.m_pBuffer;
    const unsigned bufferSize = m_zip.m_pBuffer.GetSize();
    CZipCryptograph* cryptograph = m_zip.m_pCryptograph;

    CZipFileHeader* h = e.m_pHeader;
    // The sealed copy takes the encrypted values; the directory's header keeps the plain ones
    // until Seal copies them over, so that Settle can still restore the plain entry.
    e.sealed = std::make_shared<CZipFileHeader>(*h);
    CZipFileHeader& sealed = *e.sealed;
    sealed.m_uEncryptionMethod = (unsigned char)m_zip.m_iEncryptionMethod;
    // With segmented false, the flags include the descriptor bit that the sealed header and
    // WriteDataDescriptor rely on.
    sealed.UpdateFlag(false);
    e.stage = Stage::encrypting;
    if (encryptor) {
        encryptor->BeginProgress(h->GetFileName(false), nullptr);
        encryptor->SetProgressTotal(e.dataSize);
    }
    const std::string local = SealedLocalHeader(e);
    // The local header keeps its size, so the header, the cryptograph's header and the data all
    // fit where the move left room.
    storage.Seek(e.NewOffset(), CZipStorage::seekFromBeginning);
    storage.Write(local.data(), e.localSize, true);
    cryptograph->InitEncode(m_zip.m_pszPassword, sealed, storage);
    // Every write of an entry is tried twice, as a move's chunk is.
    storage.FlushAt(e.NewOffset(), 2);

    // The move left the plain data exactly here, so each chunk is read and its encrypted form is
    // written back over it.
    unsigned long long pos = e.NewOffset() + e.localSize + kEncryptionHeader;
    unsigned long long left = e.dataSize;
    bool aborted = false;
    while (left > 0) {
        const unsigned want = unsigned(std::min<unsigned long long>(left, bufferSize));
        storage.Seek(pos, CZipStorage::seekFromBeginning);
        unsigned got = 0;
        // Reads straight from the file until the chunk is full or the file yields nothing.
        while (got < want) {
            const unsigned n = file->Read(buffer + got, want - got);
            if (n == 0) break;
            got += n;
        }
        if (got == 0) break;
        cryptograph->Encode(buffer, got);
        // While a write is under way, the chunk's bytes on disk may be plain or encrypted; certain
        // says which.
        e.certain = false;
        try {
            storage.WriteAt(pos, buffer, got, 2);
        } catch (...) {
            // Held for settling, which puts it down again.
            e.held = got;
            throw;
        }
        e.certain = true;
        e.encrypted += got;
        pos += got;
        left -= got;
        // A short read means the file ended inside the data; left stays above 0 and the entry is
        // reported as broken below.
        if (got < want) break;
        if (encryptor && !encryptor->RequestCallback(got)) {
            aborted = true;
            break;
        }
    }
    // Only a fully encrypted entry gets its descriptor and counts as done.
    if (left == 0) {
        cryptograph->FinishEncode(sealed, storage);
        sealed.WriteDataDescriptor(&storage);
        storage.FlushAt(pos, 2);
        e.stage = Stage::done;
    }
    if (encryptor && !aborted && !encryptor->RequestLastCallback(0)) aborted = true;
    if (aborted) {
        encryptor->EndProgress();
        // By now the archive has changed, so the abort is not reported as safe.
        m_zip.ThrowError(CZipException::abortedAction);
    }
    // The file ended inside the entry's data.
    if (left > 0) m_zip.ThrowError(CZipException::badZipFile);
    if (encryptor) encryptor->EndProgress();
}

// ---- settling -----------------------------------------------------------

void CZipInPlaceEncryption::Settle() {
    CZipChangeEngine& change = m_zip.m_change;
    // An encrypted chunk whose writes failed is put down again, before the
    // buffer that holds it serves anything else: the entry's encrypted
    // bytes are then known.
    for (Entry& e : m_entries) {
        // held is nonzero only for an entry whose chunk write threw.
        if (!e.held) continue;
        try {
            m_zip.m_storage.WriteAt(e.NewOffset() + e.localSize + kEncryptionHeader + e.encrypted, m_zip.m_pBuffer,
                                    e.held, 2);
            e.encrypted += e.held;
            e.certain = true;
        } catch (...) {
        }
        e.held = 0;
    }
    // A move stopped with no write half done (an abort, a failed read) is
    // finished first: the bytes not yet moved are intact, and no entry is
    // lost to a stop.
    for (Entry& e : m_entries) {
        change.Finish(*e.stretchStep);
        change.Finish(*e.dataStep);
    }
    // Settling the plan gives the data end the archive now has.
    m_uEnd = change.Settle(*m_pPlan, m_uEnd);
    CZipArray<CZipFileHeader*> dropped;
    for (Entry& e : m_entries) {
        const Stage stage = Outcome(e);
        switch (stage) {
        // The data never moved, so the old header, data and offset still stand.
        case Stage::untouched: break;
        case Stage::moved:
        case Stage::encrypting:
            if (!RestorePlain(e)) {
                // A sealed local header was written at the new offset; it is unmarked before the
                // entry is dropped.
                if (stage == Stage::encrypting) change.UnmarkLocalHeader(e.NewOffset(), 4);
                dropped.Add(e.m_pHeader);
            }
            break;
        case Stage::done: Seal(e); break;
        default:
            // The step or write was cut midway, so the entry's bytes are not known and the entry
            // is removed.
            change.UnmarkLocalHeader(e.NewOffset(), 4);
            dropped.Add(e.m_pHeader);
            break;
        }
    }
    for (CZipFileHeader* h : dropped) m_zip.m_centralDir.RemoveFile(h, 0xFFFF, true);
    m_bSettled = true;
}

CZipInPlaceEncryption::Stage CZipInPlaceEncryption::Outcome(const Entry& e) const {
    const CZipMoveStep& data = *e.dataStep;
    if (data.state == CZipMoveStep::pending) return Stage::untouched;
    // Its old copy may still be whole.
    if (data.state == CZipMoveStep::moving)
        return e.OldEnd() <= data.settled + data.delta - data.unsure ? Stage::untouched : Stage::moving;
    // Moved, but encryption had not begun.
    if (e.stage == Stage::untouched) return Stage::moved;
    // A chunk write in doubt leaves the data unknown, so it is handled like an interrupted move.
    if (e.stage == Stage::encrypting && !e.certain) return Stage::moving;
    return e.stage;
}

bool CZipInPlaceEncryption::RestorePlain(Entry& e) {
    CZipStorage& storage = m_zip.m_storage;
    try {
        // at0 plus localSize is where the data begins, behind the header and the encryption
        // header.
        const unsigned long long at0 = e.NewOffset() + kEncryptionHeader;
        if (e.encrypted) {
            char* buffer = m_zip.m_pBuffer;
            const unsigned bufferSize = m_zip.m_pBuffer.GetSize();
            std::unique_ptr<CZipCryptograph> back(CZipCryptograph::CreateCryptograph(m_zip.m_iEncryptionMethod));
            storage.Seek(e.NewOffset() + e.localSize, CZipStorage::seekFromBeginning);
            // InitDecode reads the encryption header that InitEncode wrote after the sealed local
            // header; only the e.encrypted bytes are then turned back to plain.
            back->InitDecode(m_zip.m_pszPassword, *e.sealed, storage, true);
            unsigned long long pos = at0 + e.localSize;
            for (unsigned long long left = e.encrypted; left > 0;) {
                const unsigned n = unsigned(std::min<unsigned long long>(left, bufferSize));
                storage.Seek(pos, CZipStorage::seekFromBeginning);
                storage.Read(buffer, n, false);
                back->Decode(buffer, n);
                storage.WriteAt(pos, buffer, n, 2);
                pos += n;
                left -= n;
            }
        }
        // The old header goes right before the data, from where the sealed
        // one began, 12 bytes longer by a padding record: bytes left
        // unreferenced before the first entry make 7z take them for a stub.
        const std::string header = PaddedLocalHeader(e.localHeader, kEncryptionHeader);
        // The header ends exactly where the data begins. With the 12-byte padding it starts at the
        // new offset. Without it, it starts 12 bytes later, and the sealed header's mark at the
        // new offset is removed.
        const unsigned long long at = at0 + e.localSize - header.size();
        storage.WriteAt(at, header.data(), unsigned(header.size()), 2);
        if (at != e.NewOffset()) m_zip.m_change.UnmarkLocalHeader(e.NewOffset(), 4);
        // The old descriptor is never longer than the room made for the new one behind the data.
        if (!e.descriptor.empty())
            storage.WriteAt(at0 + e.localSize + e.dataSize, e.descriptor.data(), unsigned(e.descriptor.size()), 2);
        e.m_pHeader->m_uOffset = unsigned(at);
        e.m_pHeader->m_uLocalHeaderSize = unsigned(header.size());
        return true;
    } catch (...) {
        // Any failure leaves the entry dropped by Settle.
        return false;
    }
}

void CZipInPlaceEncryption::Seal(Entry& e) {
    CZipFileHeader* h = e.m_pHeader;
    h->m_uEncryptionMethod = (unsigned char)e.sealed->GetEncryptionMethod();
    h->m_uFlag = e.sealed->m_uFlag;
    h->m_uComprSize = e.sealed->m_uComprSize;
    // The sealed local header has zero size fields; the descriptor gives the sizes.
    h->m_uLocalComprSize = 0;
    h->m_uLocalUncomprSize = 0;
    h->m_uOffset = unsigned(e.NewOffset());
}

unsigned long long CZipInPlaceEncryption::SettleAfterFailure() {
    // Queued writes are emptied first, so settling starts from what is on disk.
    m_zip.m_storage.EmptyWriteBuffer();
    // Settle runs at most once, however this is reached.
    if (!m_bSettled) Settle();
    Release();
    return m_uEnd;
}

void CZipInPlaceEncryption::Release() {
    m_zip.ReleaseBuffer();
    m_zip.ClearCryptograph();
}

void CZipInPlaceEncryption::EndProgress() {
    if (m_multi) m_multi->MultiActionsEnd();
}
