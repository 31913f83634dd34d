// The process-wide locks around annotations, sidecars and the face and automatic-tag data. None of
// them guards data of its own; each serialises one kind of work. They are always taken in this
// order, never the other way round:
//
//   edit_operation_lock  (a whole annotation command, an edit save or reset, a duplicate exclusion)
//   the scan lock        (a whole root scan; lives with the scan)
//   sidecar_lock         (one sidecar read-modify-write)
//   library_writer_lock  (library/db/writer_lock.h)
//
// The sidecar import of a scan takes face_update_lock, then auto_tag_save_lock, then
// library_writer_lock, and no sidecar_lock. Saving automatic tags holds auto_tag_save_lock and takes
// library_writer_lock and sidecar_lock inside it one after the other, never both.
//
// Each lock is poisoned when a holder fails by an exception; the takers then fail with the lock's
// fixed text below.
#pragma once

#include "library/core/mutex.h"

namespace torvel {

struct AnnotationLockToken {};
using AnnotationLock = Mutex<AnnotationLockToken>;

inline constexpr const char* kEditLockPoisonedText = "edit operation lock poisoned";
inline constexpr const char* kSidecarLockPoisonedText = "sidecar lock poisoned";
inline constexpr const char* kFaceUpdateLockPoisonedText = "face update lock is poisoned";

AnnotationLock& edit_operation_lock();
AnnotationLock& sidecar_lock();
AnnotationLock& face_update_lock();
// Poisoned: the localised text of "indexer.auto_tag_lock_broken".
AnnotationLock& auto_tag_save_lock();

}  // namespace torvel
