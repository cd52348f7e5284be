// The explorer's account API: the subset of Blockscout's Etherscan-compatible
// `/api?module=account&action=txlist|txlistinternal` that the wallet reads for incoming ETH,
// served from the chain. Plain transfers come from the blocks; internal ones from anvil's
// `debug_traceTransaction` with the call tracer, numbered depth-first as Blockscout's `index`
// (the top call is 0 and not listed). Blocks are read once, and read afresh when the chain
// changed under them (a test's evm_revert).
import { rpc } from './rpc.mjs';

const index = { blocks: [], hashes: [] }; // per block: { plain: [...], internal: [...] }
let indexing = Promise.resolve();

const lower = (a) => (a ? a.toLowerCase() : a);

function walkCalls(frame, tx, block, out, state, failed) {
  const n = state.next++;
  const error = failed || Boolean(frame.error);
  if (n > 0 && frame.value && BigInt(frame.value) > 0n && frame.to) {
    const type = (frame.type || 'CALL').toLowerCase();
    out.push({
      blockNumber: String(block.number),
      timeStamp: String(block.timestamp),
      transactionHash: tx.hash,
      index: String(n),
      from: lower(frame.from),
      to: lower(frame.to),
      value: BigInt(frame.value).toString(),
      callType: type === 'selfdestruct' ? 'call' : type,
      type: type === 'create' || type === 'create2' ? 'create' : 'call',
      isError: error ? '1' : '0',
    });
  }
  for (const c of frame.calls || []) walkCalls(c, tx, block, out, state, error);
}

async function readBlock(chain, number) {
  const b = await rpc(chain, 'eth_getBlockByNumber', ['0x' + number.toString(16), true]);
  const block = { number, timestamp: Number(BigInt(b.timestamp)) };
  const plain = [];
  const internal = [];
  for (const tx of b.transactions) {
    const receipt = await rpc(chain, 'eth_getTransactionReceipt', [tx.hash]);
    const failed = receipt && receipt.status !== '0x1';
    if (tx.to && BigInt(tx.value) > 0n)
      plain.push({
        blockNumber: String(number), timeStamp: String(block.timestamp), hash: tx.hash,
        from: lower(tx.from), to: lower(tx.to), value: BigInt(tx.value).toString(),
        isError: failed ? '1' : '0', txreceipt_status: failed ? '0' : '1',
      });
    if (tx.to && tx.input && tx.input !== '0x') {
      const trace = await rpc(chain, 'debug_traceTransaction', [tx.hash, { tracer: 'callTracer' }]);
      walkCalls(trace, tx, block, internal, { next: 0 }, false);
    }
  }
  return { hash: b.hash, entries: { plain, internal } };
}

async function catchUp(chain) {
  const head = Number(BigInt(await rpc(chain, 'eth_blockNumber')));
  // A block read before that the chain no longer holds: everything from there is read again.
  let from = Math.min(index.blocks.length, head + 1);
  if (from > 0) {
    const last = await rpc(chain, 'eth_getBlockByNumber', ['0x' + (from - 1).toString(16), false]);
    if (!last || last.hash !== index.hashes[from - 1]) from = 0;
  }
  index.blocks.length = from;
  index.hashes.length = from;
  for (let n = from; n <= head; n++) {
    const { hash, entries } = await readBlock(chain, n);
    index.blocks[n] = entries;
    index.hashes[n] = hash;
  }
}

/// The answer to `/api?{query}`, as {status, body}.
export async function accountApi(chain, query) {
  const module = query.get('module'), action = query.get('action');
  const address = lower(query.get('address') || '');
  const start = Number(query.get('startblock') || '0');
  if (module !== 'account' || !['txlist', 'txlistinternal'].includes(action))
    return { status: 200, body: { status: '0', message: 'NOTOK', result: 'Unknown action' } };
  if (!/^0x[0-9a-f]{40}$/.test(address) || !Number.isSafeInteger(start) || start < 0)
    return { status: 200, body: { status: '0', message: 'NOTOK', result: 'Invalid address or startblock' } };
  const run = indexing.then(() => catchUp(chain));
  indexing = run.catch(() => {});
  await run;
  const kind = action === 'txlist' ? 'plain' : 'internal';
  const result = [];
  for (let n = start; n < index.blocks.length; n++)
    for (const e of index.blocks[n][kind]) if (e.to === address || e.from === address) result.push(e);
  if (result.length === 0) return { status: 200, body: { status: '0', message: 'No transactions found', result: [] } };
  return { status: 200, body: { status: '1', message: 'OK', result } };
}
