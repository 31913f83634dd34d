// The sort keys of the folders one scan touched. A folder's key follows from its own media alone
// (its oldest capture time), so a scan that changed the rows of one root has to look at that
// root's folders only, not at every folder of the library: refresh_folder_sort_keys_under, one of
// the folder store's operations (library/catalog/folder_store.h), which the scan's closing
// transaction runs under library_writer_lock.
#pragma once

#include "library/catalog/folder_store.h"
