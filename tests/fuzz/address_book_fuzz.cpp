// The address book: the stored book's reader never throws, keeps only valid entries (an address,
// a name of at most kContactNameLength characters, each address once) and reads its own text
// back the same; adding, renaming and removing contacts as the contacts flow does keeps every
// other contact as it was.
#include "state/address_book.hpp"
#include "tests/fuzz/fuzz_input.hpp"
#include "wallet/address.hpp"

namespace {

using namespace varkesto;

std::size_t characters(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

void checkValid(const state::AddressBook& book) {
  for (std::size_t i = 0; i < book.size(); ++i) {
    if (!wallet::isAddress(book[i].address)) fuzz::broken("an entry without an address");
    if (book[i].name.empty() || characters(book[i].name) > state::kContactNameLength)
      fuzz::broken("an entry with an empty or long name");
    if (state::findContact(book, book[i].address) != &book[i]) fuzz::broken("an address twice");
  }
  if (state::parseAddressBook(state::addressBookText(book)) != book)
    fuzz::broken("the book drifts");
}

// `book` without the entry of `address`, in order.
state::AddressBook others(const state::AddressBook& book, const std::string& address) {
  state::AddressBook rest;
  for (const auto& e : book)
    if (!state::sameAddress(e.address, address)) rest.push_back(e);
  return rest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  state::AddressBook book = state::parseAddressBook(in.line());
  checkValid(book);
  while (!in.empty()) {
    const bool remove = in.byte() & 1;
    std::string address(in.line());
    // As the contacts flow: a name typed is trimmed and cut; a bad address or no name is refused.
    std::string name = state::contactNameText(in.line());
    if (address.empty() && name.empty()) continue;
    const auto kept = others(book, address);
    if (remove) {
      book = state::withoutContact(std::move(book), address);
      if (state::findContact(book, address)) fuzz::broken("a removed contact stays");
    } else {
      if (!wallet::isAddress(address) || name.empty()) continue;
      const std::size_t before = book.size();
      const bool known = state::findContact(book, address) != nullptr;
      book = state::withContact(std::move(book), {address, name});
      const auto* entry = state::findContact(book, address);
      if (!entry || entry->name != name) fuzz::broken("an added contact not found by its name");
      if (book.size() != before + (known ? 0 : 1)) fuzz::broken("a rename that adds");
    }
    if (others(book, address) != kept) fuzz::broken("another contact changed");
    checkValid(book);
  }
  return 0;
}
