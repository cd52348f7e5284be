// The price feed and the explorer, each started here on a free port; the explorer reads the
// `devstack` fixture's chain.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startExplorer } from '../../devstack/lib/explorer.mjs';
import { startPriceFeed } from '../../devstack/lib/price_feed.mjs';
import { sendAndWait } from '../../devstack/lib/rpc.mjs';

const stack = JSON.parse(readFileSync(process.env.VARKESTO_STACK_JSON, 'utf8'));
const setup = JSON.parse(readFileSync(join(stack.stateDir, 'chain-setup.json'), 'utf8'));
const QUERY = '/api/v3/simple/price?ids=ethereum&vs_currencies=usd';
let price, explorer;

before(async () => {
  price = await startPriceFeed(0, 2450);
  explorer = await startExplorer(0, stack.chainRpc);
});
after(() => {
  price.server.close();
  explorer.server.close();
});

const getText = async (url) => {
  const res = await fetch(url);
  return { status: res.status, text: await res.text() };
};
const setPrice = (body) => fetch(`${price.url}/dev/price`, { method: 'POST', body });

describe('price feed', () => {
  test('answers the simple price query with the price the control sets', async () => {
    assert.deepEqual(await (await fetch(price.url + QUERY)).json(), { ethereum: { usd: 2450 } });
    assert.equal((await setPrice('{"usd":3125.75}')).status, 200);
    assert.deepEqual(await (await fetch(price.url + QUERY)).json(), { ethereum: { usd: 3125.75 } });
  });

  test('refuses a price that is not a non-negative number and keeps the old one', async () => {
    for (const body of ['{"usd":"3"}', '{"usd":-1}', 'nope', '{}']) {
      assert.equal((await setPrice(body)).status, 400, body);
    }
    assert.deepEqual(await (await fetch(price.url + QUERY)).json(), { ethereum: { usd: 3125.75 } });
  });

  test('knows nothing but ethereum in usd', async () => {
    assert.deepEqual(await (await fetch(`${price.url}/api/v3/simple/price?ids=bitcoin&vs_currencies=usd`)).json(), {});
    assert.equal((await fetch(`${price.url}/other`)).status, 404);
  });
});

describe('explorer', () => {
  test('shows a transaction the chain knows', async () => {
    const to = '0x000000000000000000000000000000000000dEaD';
    const receipt = await sendAndWait(stack.chainRpc, { from: setup.funder, to, value: '0x1' });
    const page = await getText(`${explorer.url}/tx/${receipt.transactionHash}`);
    assert.equal(page.status, 200);
    for (const part of ['success', setup.funder, to.toLowerCase(), '0.000000000000000001 ETH']) {
      assert.ok(page.text.toLowerCase().includes(part.toLowerCase()), part);
    }
  });

  test('shows an address with its ETH and USDG balances', async () => {
    const fresh = '0x' + [...Array(40)].map(() => '0123456789abcdef'[Math.floor(Math.random() * 16)]).join('');
    await sendAndWait(stack.chainRpc, { from: setup.funder, to: fresh, value: '0x14d1120d7b160000' }); // 1.5 ETH
    const page = await getText(`${explorer.url}/address/${fresh}`);
    assert.equal(page.status, 200);
    assert.ok(page.text.includes('<td>1.5 ETH</td>'), page.text);
    assert.ok(page.text.includes('<td>0 USDG</td>'), page.text);
  });

  test('answers 404 for an unknown hash and 400 for a malformed one', async () => {
    assert.equal((await getText(`${explorer.url}/tx/0x${'ab'.repeat(32)}`)).status, 404);
    assert.equal((await getText(`${explorer.url}/tx/0x1234`)).status, 400);
    assert.equal((await getText(`${explorer.url}/address/0x<script>`)).status, 400);
  });
});
