// The one place the scan's services are filled: what every scan of the application, the library
// worker's and torvel-invoke --scan alike, hands run_scan through ScanServices. A member a caller
// (a test) set already is kept; the rest of ScanServices keeps run_scan's own defaults.
#pragma once

#include "indexer/scan_pipeline/run_scan.h"
#include "indexer/sidecar/sidecar_import.h"

namespace torvel {

// The stores the application's scans give the sidecar import: the face records of a snapshot
// through import_sidecar_faces, the automatic tags through the built-in concept catalogue.
SidecarImportServices application_sidecar_import();

// `injected` with every empty store of its sidecar import filled from application_sidecar_import.
ScanServices make_scan_services(ScanServices injected = {});

}  // namespace torvel
