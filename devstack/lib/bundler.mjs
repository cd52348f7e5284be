// The ERC-4337 bundler of the stack: Alto (pinned in package-lock.json), run by the node that
// runs devstack/up, on the strict ("v2") route that checks fees and preVerificationGas against
// the network like a production bundler.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ENTRY_POINT, ensurePortFree } from './chain.mjs';
import { rpc } from './rpc.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ALTO = join(here, '../../node_modules/@pimlico/alto/esm/cli/alto.js');
const LOOPBACK_ONLY = join(here, 'loopback_only.mjs');

/// Starts Alto on 127.0.0.1:port over the chain at chainUrl, sending bundles from `executorKey`
/// (its utility account: `utilityKey`). `manual` keeps every accepted operation in the mempool
/// until debug_bundler_sendBundleNow. `onSpawn(child)` sees the process at once. Resolves with
/// { child, url } once it answers; url is the strict route.
export async function startAlto({ port, chainUrl, executorKey, utilityKey, manual, onSpawn }) {
  await ensurePortFree(port);
  const args = [
    '--import', LOOPBACK_ONLY, ALTO,
    '--entrypoints', ENTRY_POINT,
    '--rpc-url', chainUrl,
    '--port', String(port),
    '--executor-private-keys', executorKey,
    '--utility-private-key', utilityKey,
    // Only the strict route: the legacy one ("v1") skips the fee and preVerificationGas checks.
    '--api-version', 'v2',
    '--default-api-version', 'v2',
    // Its v0.6 safe mode loads the v0.7 tracer (0.0.18-0.0.20) and refuses every operation.
    '--safe-mode', 'false',
    // Fresh network fees every second: every transaction mines a block here, so the base fee
    // moves an eighth at a time many times a second, far faster than on a real chain.
    '--gas-price-refresh-interval', '1',
    '--block-number-cache-ttl', '250',
    '--bundle-mode', manual ? 'manual' : 'auto',
    '--enable-debug-endpoints', 'true',
    '--refilling-wallets', 'false',
    '--utility-wallet-monitor', 'false',
    '--log-level', 'warn',
  ];
  // Its log goes to standard error with ours: standard output carries only up's JSON line.
  const child = spawn(process.execPath, args, { stdio: ['ignore', process.stderr, 'inherit'] });
  onSpawn?.(child);
  const url = `http://127.0.0.1:${port}/v2/rpc`;
  const exited = new Promise((_, reject) =>
    child.once('exit', (code) => reject(new Error(`alto exited early (status ${code})`))));
  await Promise.race([waitForBundler(url), exited]);
  exited.catch(() => {});
  return { child, url };
}

async function waitForBundler(url, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      const entryPoints = await rpc(url, 'eth_supportedEntryPoints');
      if (entryPoints.some((a) => a.toLowerCase() === ENTRY_POINT.toLowerCase())) return;
    } catch (e) {
      if (Date.now() > end) throw new Error(`bundler at ${url} did not answer: ${e.message}`);
    }
    await new Promise((r) => setTimeout(r, 200));
  }
}
