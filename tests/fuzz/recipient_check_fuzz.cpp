// The poisoning guard on any recipient, address book, history and clipboard. Checked: nothing
// throws; a look-alike is symmetric and never an address itself; a name is given exactly for a
// saved contact; a clipboard swap only within its time and with something pasted; at most five
// suggestions.
#include "state/recipient_check.hpp"
#include "tests/fuzz/fuzz_input.hpp"

namespace {

using namespace varkesto;

std::int64_t signedNumber(fuzz::FuzzInput& in) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | in.byte();
  return static_cast<std::int64_t>(bits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::int64_t now = signedNumber(in), copiedAt = signedNumber(in);
  std::string recipient(in.line()), own(in.line()), pasted(in.line()), copied(in.line());
  state::AddressBook book;
  state::RecordList history;
  while (!in.empty()) {
    std::string address(in.line());
    if (in.byte() & 1) {
      book.push_back({address, std::string(in.line())});
    } else {
      state::TransactionRecord r;
      r.type = in.byte() & 1 ? "send" : "receive";
      r.counterparty = address;
      history.push_back(r);
    }
  }
  if (state::looksAlike(recipient, own) != state::looksAlike(own, recipient))
    fuzz::broken("a look-alike one way only");
  if (state::looksAlike(recipient, recipient)) fuzz::broken("an address like itself");
  auto check = state::checkRecipient(recipient, book, history, own, pasted,
                                     state::CopiedAddress{copied, copiedAt}, now);
  if (check.lookAlike) {
    if (!state::looksAlike(recipient, check.lookAlike->address))
      fuzz::broken("a look-alike that does not look alike");
  }
  const auto* entry = state::findContact(book, recipient);
  if ((entry ? entry->name : "") != check.name) fuzz::broken("a name that is not the contact's");
  if (check.clipboardSwap &&
      (pasted.empty() || static_cast<__int128>(now) - copiedAt > state::kCopyRememberedMs))
    fuzz::broken("a swap with nothing pasted, or of a copy too old");
  if (state::suggestRecipients(recipient, book, history).size() > 5)
    fuzz::broken("more than five suggestions");
  return 0;
}
