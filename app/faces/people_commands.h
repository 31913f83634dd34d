// The commands of faces and people. All run on the main thread inside the dispatcher:
//   face_status, start_face_scan, stop_face_scan   the scan's status and control
//   list_people, list_faces                        the people panel's listings (read-only)
//   name_person, name_face, ignore_face, assign_face   the people edits: one short write under
//       face_update_lock and the writer lock, the changed photos' sidecars rewritten, then
//       people-changed and library-changed
#pragma once

#include <vector>

#include "app/commands/command_dispatch.h"

namespace torvel {

std::vector<CommandSpec> people_command_rows();

}  // namespace torvel
