// A minimal JSON-RPC 2.0 client for the local chain (raw fetch, no packages).
let nextId = 1;

export class RpcError extends Error {
  constructor(method, error) {
    super(`${method}: ${error.message}`);
    this.code = error.code;
    this.data = error.data;
  }
}

/// Sends one request; resolves with its result, rejects with RpcError or the network error.
export async function rpc(url, method, params = []) {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: nextId++, method, params }),
  });
  const body = await res.json();
  if (body.error) throw new RpcError(method, body.error);
  return body.result;
}

const DEV_FEE_CAP = '0x' + (100n * 10n ** 9n).toString(16);
// Refusals that another sender on the same dev account (or a test's raised base fee) causes for
// a moment: sent again.
const RACES = ['nonce too low', 'already known', 'underpriced', 'less than block base fee'];

/// Sends a transaction from an unlocked dev account and waits for its receipt (automatic
/// mining means it is there at once); fails when the transaction reverted.
export async function sendAndWait(url, tx) {
  // A raise can also land between anvil's fill and its block, and the transaction then waits in
  // the pool for a block nobody mines: a cap far above any raise (100 gwei) keeps it out of the
  // pool; the sender still pays only the base fee and its tip.
  if (tx.gasPrice === undefined && tx.maxFeePerGas === undefined) tx = { ...tx, maxFeePerGas: DEV_FEE_CAP };
  let hash;
  for (let attempt = 1; ; attempt++) {
    try {
      hash = await rpc(url, 'eth_sendTransaction', [tx]);
      break;
    } catch (e) {
      if (!(e instanceof RpcError) || !RACES.some((r) => e.message.includes(r)) || attempt === 20)
        throw e;
      await new Promise((r) => setTimeout(r, 20 * attempt));
    }
  }
  for (let i = 0; i < 100; i++) {
    const receipt = await rpc(url, 'eth_getTransactionReceipt', [hash]);
    if (receipt) {
      if (receipt.status !== '0x1') throw new Error(`transaction ${hash} reverted`);
      return receipt;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`no receipt for ${hash}`);
}

/// Polls until the endpoint answers eth_chainId or the time is up.
export async function waitForRpc(url, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await rpc(url, 'eth_chainId');
    } catch (e) {
      if (Date.now() > end) throw new Error(`chain at ${url} did not answer: ${e.message}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}
