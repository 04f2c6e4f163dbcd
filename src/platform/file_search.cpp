// Stepping through a search's sorted names, the same on every system; the
// listing itself is the system's own (file_search.cpp of each).
#include "platform/file_search.h"

namespace kelvrep {

SearchStep FileSearch::started(SearchStep listed) {
  pos_ = 0;
  if (listed == SearchStep::failed) {
    names_.clear();
    return listed;
  }
  sort_names(names_);
  return names_.empty() ? SearchStep::no_more_files : SearchStep::entry;
}

SearchStep FileSearch::next() {
  if (pos_ + 1 >= names_.size()) {
    pos_ = names_.size();
    return SearchStep::no_more_files;
  }
  ++pos_;
  return SearchStep::entry;
}

}  // namespace kelvrep
