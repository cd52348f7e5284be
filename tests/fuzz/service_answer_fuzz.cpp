// Wallet service answers: the answer reader, co-signing, bundling and registration with a fake
// fetch. Only WalletError escapes (HttpError for a spent input); refusal texts carry the body.
#include "tests/fuzz/fake_answer.hpp"
#include "wallet/remote_cosigner.hpp"
#include "wallet/service_contract.hpp"
#include "wallet/threshold_wallet.hpp"
#include "wallet/user_operation.hpp"
#include "wallet/wallet_error.hpp"

namespace {

// Picks one of four ways into the wallet service code from the first input byte modulo 4, so a
// byte of 6 gives 2 and submits an operation. Answer parsing is called directly, while co-signing,
// submission and wallet creation run as tasks against a fake fetch built from the same input. This
// helper runs each task to its end and drops the two expected error types. Any other exception
// leaves the fuzz entry point and counts as a crash.
template <class T>
void expectServiceFailure(varkesto::platform::Task<T> task) {
  using namespace varkesto;
  try {
    (void)platform::runBlocking(std::move(task));
  } catch (const wallet::WalletError&) {
  } catch (const platform::HttpError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varkesto;
  fuzz::FuzzInput in(data, size);
  const std::string base = "http://127.0.0.1:9";
  switch (in.byte() % 4) {
    case 0: {
      auto answer = fuzz::fakeAnswer(in, true);
      try {
        (void)wallet::service::answer(answer, wallet::service::kCosignFailed);
      } catch (const wallet::WalletError& e) {
        std::string_view text = e.what();
        if (text.find('\0') != std::string_view::npos) fuzz::broken("NUL byte in an error text");
      }
      break;
    }
    case 1: {
      // Stays in scope until the blocking run returns, so the fake outlives the requests made by
      // the task.
      fuzz::FakeFetch fake(in);
      wallet::RemoteCosigner cosigner("0x2222222222222222222222222222222222222222",
                                      "0x1111111111111111111111111111111111111111", "", base);
      expectServiceFailure(cosigner.signHash("0x" + std::string(64, 'a'), "api-key"));
      break;
    }
    case 2: {
      fuzz::FakeFetch fake(in);
      wallet::SubmitRequest submit{.apiUrl = base};
      expectServiceFailure(wallet::submitUserOp(std::move(submit), base));
      break;
    }
    default: {
      fuzz::FakeFetch fake(in);
      wallet::CreateOptions options;
      expectServiceFailure(wallet::ThresholdWallet::create(std::move(options), base));
      break;
    }
  }
  return 0;
}
