/*
 * Puts the two warm-up steps in one list and hands it to the Core.
 */
#include "warmup.hpp"

#include "recurrence/series_span.hpp"
#include "tasks/search_index.hpp"

namespace quembly_lib::lib {

void start_read_index_warmup(vindrel_core::db::Core& core) {
  core.start_warmup({vindrel_core::series_span::warm_step(), vindrel_core::tasks::search_index::warm_step()});
}

}  // namespace quembly_lib::lib
