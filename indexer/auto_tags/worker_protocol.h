// The conversation with a scan-mode tagging worker, the one place that writes and reads its
// messages. Each request is one JSON object with its "type": "labels" (the vocabulary's prompts,
// answered by "labels" with the embeddings inline or the key of the worker's cache file), "image"
// (a preview file, answered by "image" with its embedding), "query" (a search phrase, answered by
// "query_embedding") and "shutdown" (answered by "stopped"). A worker starts by sending "ready"
// with the model revision it loaded and the compute device it uses. Any other reply is the
// worker's failure: worker_failure_code of its "message" or of the exchange's own fallback code.
//
// Every exchange waits within the runtime's time limits and ends early on a stop (see
// receive_worker_message); failures are the plain texts of python_worker.h and setup_failure.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/auto_tags/auto_tag_runtime.h"
#include "indexer/auto_tags/python_worker.h"
#include "library/auto_tags/concept_catalogue.h"
#include "library/core/result.h"

namespace torvel {

inline constexpr const char* kAutoTagPromptVersion = "ja-photo-classification-v1";

// The prompt of every automatic concept for `locale`, in catalogue order.
std::vector<std::string> automatic_concept_prompts(const AutoTagCatalogue& catalogue, std::string_view locale);

// The 64-bit FNV-1a of the embedded catalogue document as 16 lower-case hexadecimal digits.
std::string auto_tag_vocab_hash();

// A scan's start: waits for the worker's ready message (it must name kAutoTagModelRevision) and
// records the device it reports in the status, then asks for the text embeddings of the
// automatic concepts' Japanese prompts. When the worker answers with its cache file (in the
// library's "auto-tags" folder) and that file will not do, asks once more with "force_rebuild".
// Answers the normalised concept embeddings, in the order of the catalogue's automatic concepts.
Result<std::vector<std::vector<float>>> vocabulary_embeddings(AutoTagRuntime& tags, WorkerConnection& worker,
                                                              const AutoTagCatalogue& catalogue);

// One image request for the preview file `preview` and the embedding of its reply.
Result<std::vector<float>> image_embedding(AutoTagRuntime& tags, RequestWriter& requests,
                                           Receiver<std::string>& messages, const std::filesystem::path& preview);

// Asks a scan's worker to end; what it answers is not read.
Status<> request_worker_shutdown(RequestWriter& requests);

// A visual search's query embedding by a fresh worker: launches one in scan mode (the search's
// launch texts), waits for ready, sends the query, then the shutdown, and waits for "stopped" and
// for the worker to exit with code 0. Whatever fails, no worker is left in the slot, and the
// worker's input is closed before its output is let go.
Result<std::vector<float>> query_embedding_of_fresh_worker(AutoTagRuntime& tags, const std::string& query);

}  // namespace torvel
