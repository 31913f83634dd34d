// The process-wide annotation locks, created on first use and kept for the life of the process.
#include "indexer/write_locks/write_locks.h"

namespace torvel {

AnnotationLock& edit_operation_lock() {
  static AnnotationLock lock;
  return lock;
}

AnnotationLock& sidecar_lock() {
  static AnnotationLock lock;
  return lock;
}

AnnotationLock& face_update_lock() {
  static AnnotationLock lock;
  return lock;
}

AnnotationLock& auto_tag_save_lock() {
  static AnnotationLock lock;
  return lock;
}

}  // namespace torvel
