#pragma once
#include <stdexcept>

namespace varkesto::wallet {

/// Every failure of the wallet core; what() is the text the flows show or search.
class WalletError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace varkesto::wallet
