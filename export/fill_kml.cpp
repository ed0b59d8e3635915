#include "export/fill_kml.h"

#include "export/export_file.h"
#include "export/export_settings.h"
#include "export/kml_writer.h"
#include "export/kmz.h"
#include "export/snapshot.h"
#include "zip/ZipTemporaryFile.h"

#include <malloc.h>

#include <string>
#include <vector>

namespace {

bool exportOnce() {
    const VesselList vessels = CopySnapshotForExport();
    if (!PrepareExportDirectory()) return false;
    RemoveStaleExportTemporariesOnce();  // unless the export thread did already
    ExportFile file(useKmz ? kKmzExportName : kKmlExportName);
    if (!file.Created()) return false;

    // The document goes out as it is produced, never whole in memory.
    if (useKmz) {
        // The descriptor stays the export file's.
        CZipBorrowedFile storage(file.Descriptor(), file.Name().c_str());
        const KmzStatus status = PackKmz(storage, [&vessels](const KmlSink& sink) {
            return WriteKml(vessels, imagesUrlDir, sink);
        });
        return file.Commit(status == KmzStatus::Packed);
    }
    const bool written = WriteKml(vessels, imagesUrlDir, [&file](const char* data, size_t size) {
        return file.Write(data, size);
    });
    return file.Commit(written);
}

}  // namespace

bool FillKml() {
    const bool written = exportOnce();
    // The copy of the snapshot and the writers' buffers are freed by now;
    // malloc keeps such blocks in its heap unless told to give them back.
    malloc_trim(0);
    return written;
}
