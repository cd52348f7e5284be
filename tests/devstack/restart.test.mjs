// A wallet made before a restart of devstack/up still works after it: the chain and the service
// keep their state in the state directory.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import { rpc } from '../../devstack/lib/rpc.mjs';

const up = join(dirname(fileURLToPath(import.meta.url)), '../../devstack/up');
const buildDir = process.env.VARKESTO_BUILD_DIR;
const stateDir = mkdtempSync(join(tmpdir(), 'varkesto-restart-'));
// Stacks still running when the test ends are stopped then, even after a failed assertion: a
// stack left behind would keep the test from ending.
const running = new Set();
after(async () => {
  await Promise.all([...running].map((stop) => stop()));
  rmSync(stateDir, { recursive: true, force: true });
});

/// Starts the stack; resolves with its URLs and a stop() that waits until it has ended. Its log
/// is passed on by this process, so no process of the stack holds the test's output.
function startStack() {
  const child = spawn(up, ['--ports', 'auto', '--state-dir', stateDir, '--build-dir', buildDir], { stdio: ['ignore', 'pipe', 'pipe'] });
  child.stderr.pipe(process.stderr);
  const stop = () => {
    running.delete(stop);
    if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
    return new Promise((r) => {
      child.once('exit', r);
      child.kill('SIGTERM');
    });
  };
  running.add(stop);
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve({ ...JSON.parse(out.split('\n')[0]), stop });
    });
    child.once('exit', (code) => reject(new Error(`devstack/up exited (${code})`)));
  });
}

const post = async (url, body, headers = {}) => {
  const res = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(body) });
  return { status: res.status, body: await res.json() };
};

test('a wallet registered before a restart is still there after it', async () => {
  let stack = await startStack();
  const registered = await post(`${stack.walletService}/v1/wallets`, {
    shardAAddress: '0x90F79bf6EB2c4f870365E785982E1f101E93b906',
    shardCAddress: '0x15d34AAf54267DB7D7c367839AAf71A00a2C6A65',
  });
  assert.equal(registered.status, 201);
  const { address, apiKey, shardBAddress } = registered.body;
  const hash = '0x' + '42'.repeat(32);
  const before = await post(`${stack.walletService}/v1/wallets/${address}/cosign`, { userOpHash: hash }, { Authorization: `Bearer ${apiKey}` });
  await stack.stop();

  stack = await startStack();
  try {
    assert.notEqual(await rpc(stack.chainRpc, 'eth_getCode', [address, 'latest']), '0x');
    assert.equal(BigInt(await rpc(stack.chainRpc, 'eth_getBalance', [address, 'latest'])), 10n ** 18n);
    const lookup = await (await fetch(`${stack.walletService}/v1/wallets/${address}`)).json();
    assert.equal(lookup.shardBAddress, shardBAddress);
    const after = await post(`${stack.walletService}/v1/wallets/${address}/cosign`, { userOpHash: hash }, { Authorization: `Bearer ${apiKey}` });
    assert.equal(after.status, 200);
    assert.equal(after.body.signatureB, before.body.signatureB);
  } finally {
    await stack.stop();
  }
});
