// The application's scan services.
#include "app/library_worker/scan_services.h"

#include <utility>

#include "indexer/faces/face_sidecars.h"
#include "indexer/sidecar/auto_tag_sidecars.h"

namespace torvel {

// Supplies the two stores that put sidecar data into the catalogue, and fills them in wherever a
// caller left one empty. The face store adapts its item to a FacePhoto and turns the error into
// plain text.
SidecarImportServices application_sidecar_import() {
  SidecarImportServices stores;
  stores.import_faces = [](Connection& conn, const FaceImportItem& item) -> Status<std::string> {
    const FacePhoto photo{item.media_id, item.path, item.size, item.mtime_ns};
    if (auto done = import_sidecar_faces(conn, photo, item.faces); !done) return Err(done.error().text());
    return Ok();
  };
  stores.import_auto_tags = import_builtin_sidecar_auto_tags;
  return stores;
}

ScanServices make_scan_services(ScanServices injected) {
  // A reference into injected, so the assignments below land in the value returned. Each store is
  // tested alone: a caller that sets just import_faces still gets import_auto_tags.
  SidecarImportServices& stores = injected.sidecar_import;
  const SidecarImportServices application = application_sidecar_import();
  if (!stores.import_faces) stores.import_faces = application.import_faces;
  if (!stores.import_auto_tags) stores.import_auto_tags = application.import_auto_tags;
  return injected;
}

}  // namespace torvel
