#pragma once
// The one error type of the state layer.
#include <stdexcept>

namespace varkesto::state {

/// A failure of the local store or of a flow, carrying the text the flows report.
class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace varkesto::state
