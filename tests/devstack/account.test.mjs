// ThresholdAccount judged by the real EntryPoint v0.6 on the dev stack's chain. The shards are
// anvil's unlocked accounts; eth_sign gives exactly the EIP-191 signature of the raw 32-byte hash.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { before, describe, test } from 'node:test';
import { startExplorer } from '../../devstack/lib/explorer.mjs';
import { rpc, RpcError, sendAndWait } from '../../devstack/lib/rpc.mjs';
import { encodeAddress, encodeCall, encodeUint, failedOpReason, getNonce, getUserOpHash, handleOpsData, userOp } from './userop.mjs';

const stack = JSON.parse(readFileSync(process.env.VARKESTO_STACK_JSON, 'utf8'));
const setup = JSON.parse(readFileSync(join(stack.stateDir, 'chain-setup.json'), 'utf8'));
const url = stack.chainRpc;
const ep = setup.entryPoint;
let A, B, C, stranger, newA, recipient, relayer, account, salt;

const sign = (who, hash) => rpc(url, 'eth_sign', [who, hash]);
const join2 = (x, y) => '0x' + x.slice(2) + y.slice(2);
const executeData = (to, value) => encodeCall('b61d27f6', encodeAddress(to), encodeUint(value), encodeUint(0x60), encodeUint(0));
const rotateData = (to) => encodeCall('e6c87d06', encodeAddress(to));
const shardA = async () => '0x' + (await rpc(url, 'eth_call', [{ to: account, data: '0x7ec73bff' }, 'latest'])).slice(26);

/// Runs handleOps as a call: null when the EntryPoint accepts the operation, else its reason.
async function judge(op) {
  try {
    await rpc(url, 'eth_call', [{ from: relayer, to: ep, data: handleOpsData(op, relayer), gas: '0x7a1200' }, 'latest']);
    return null;
  } catch (e) {
    if (!(e instanceof RpcError)) throw e;
    return failedOpReason(e.data) ?? e.message;
  }
}

async function signedOp(callData, signers, { initCode = '0x', hashOverride } = {}) {
  const op = userOp(account, await getNonce(url, ep, account), callData, initCode);
  const hash = hashOverride ?? (await getUserOpHash(url, ep, op));
  const [s1, s2] = [await sign(signers[0], hash), await sign(signers[1], hash)];
  return { ...op, signature: join2(s1, s2) };
}

const submit = (op) => sendAndWait(url, { from: relayer, to: ep, data: handleOpsData(op, relayer), gas: '0x7a1200' });

before(async () => {
  const accounts = await rpc(url, 'eth_accounts');
  // Dev accounts of this test's own: the dev service sends from the first two at the same time,
  // and two senders racing on one account's nonce lose transactions.
  [A, B, C, stranger, newA, recipient, relayer] = accounts.slice(3, 10);
  salt = BigInt(Date.now());
  const args = [encodeAddress(A), encodeAddress(B), encodeAddress(C), encodeUint(salt)];
  account = '0x' + (await rpc(url, 'eth_call', [{ to: setup.factory, data: encodeCall('9f3ee0f9', ...args) }, 'latest'])).slice(26);
  await sendAndWait(url, { from: relayer, to: account, value: '0xde0b6b3a7640000' }); // 1 ETH prefund
});

describe('ThresholdAccount', () => {
  test('is deployed through initCode by the copied EntryPoint and moves ETH', async () => {
    const args = [encodeAddress(A), encodeAddress(B), encodeAddress(C), encodeUint(salt)];
    const initCode = setup.factory + encodeCall('61b36f4b', ...args).slice(2);
    const op = await signedOp(executeData(recipient, 12345n), [A, B], { initCode });
    const before = BigInt(await rpc(url, 'eth_getBalance', [recipient, 'latest']));
    await submit(op);
    assert.notEqual(await rpc(url, 'eth_getCode', [account, 'latest']), '0x');
    assert.equal(BigInt(await rpc(url, 'eth_getBalance', [recipient, 'latest'])) - before, 12345n);
    assert.equal(await getNonce(url, ep, account), 1n);

    // The explorer leads from the user operation hash (what the wallet records) to its transaction.
    const explorer = await startExplorer(0, url);
    try {
      const page = await (await fetch(`${explorer.url}/tx/${await getUserOpHash(url, ep, op)}`)).text();
      assert.match(page, /User operation status<\/th><td>success/);
      assert.ok(page.toLowerCase().includes(account.toLowerCase()));
    } finally {
      explorer.server.close();
    }
  });

  const cases = [
    { name: 'A then B', signers: () => [A, B], reason: null },
    { name: 'B then A', signers: () => [B, A], reason: null },
    { name: 'C then B', signers: () => [C, B], reason: null },
    { name: 'A then C', signers: () => [A, C], reason: null },
    { name: 'A twice', signers: () => [A, A], reason: 'AA24 signature error' },
    { name: 'B twice', signers: () => [B, B], reason: 'AA24 signature error' },
    { name: 'a stranger and B', signers: () => [stranger, B], reason: 'AA24 signature error' },
    { name: 'A and a stranger', signers: () => [A, stranger], reason: 'AA24 signature error' },
  ];
  for (const c of cases) {
    test(`signatures by ${c.name}: ${c.reason ?? 'valid'}`, async () => {
      assert.equal(await judge(await signedOp(executeData(recipient, 1n), c.signers())), c.reason);
    });
  }

  test('signatures of another hash fail', async () => {
    const op = await signedOp(executeData(recipient, 1n), [A, B], { hashOverride: '0x' + '11'.repeat(32) });
    assert.equal(await judge(op), 'AA24 signature error');
  });

  test('a signature of 129 bytes fails', async () => {
    const op = await signedOp(executeData(recipient, 1n), [A, B]);
    assert.equal(await judge({ ...op, signature: op.signature.slice(0, -2) }), 'AA24 signature error');
  });

  test('a stale nonce is refused by the EntryPoint', async () => {
    const op = await signedOp(executeData(recipient, 1n), [A, B]);
    const stale = { ...op, nonce: 0n };
    stale.signature = join2(await sign(A, await getUserOpHash(url, ep, stale)), await sign(B, await getUserOpHash(url, ep, stale)));
    assert.equal(await judge(stale), 'AA25 invalid account nonce');
  });

  test('only the EntryPoint or the account itself may execute or rotate', async () => {
    for (const data of [executeData(recipient, 1n), rotateData(newA)]) {
      await assert.rejects(rpc(url, 'eth_call', [{ from: A, to: account, data }, 'latest']), /execution reverted/);
    }
  });

  test('rotateShardA signed by C and B replaces A; the old A no longer validates', async () => {
    await submit(await signedOp(rotateData(newA), [C, B]));
    assert.equal(await shardA(), newA.toLowerCase());
    assert.equal(await judge(await signedOp(executeData(recipient, 1n), [A, B])), 'AA24 signature error');
    assert.equal(await judge(await signedOp(executeData(recipient, 1n), [newA, B])), null);
  });

  test('rotateShardA to one of the other shards reverts inside the operation', async () => {
    const receipt = await submit(await signedOp(rotateData(B), [C, B]));
    // handleOps succeeds; the account's call reverted, so shard A is unchanged.
    assert.equal(await shardA(), newA.toLowerCase());
    const event = receipt.logs.find((l) => l.topics[0] === '0x49628fd1471006c1482da88028e9ce4dbb080b815c9b0344d39e5a8e6ec1419f');
    assert.equal(BigInt('0x' + event.data.slice(66, 130)), 0n);
  });

  test('isOwner knows the three shards and nobody else', async () => {
    const isOwner = async (who) => BigInt(await rpc(url, 'eth_call', [{ to: account, data: encodeCall('2f54bf6e', encodeAddress(who)) }, 'latest'])) === 1n;
    assert.deepEqual(await Promise.all([newA, B, C, A, stranger].map(isOwner)), [true, true, true, false, false]);
  });
});
