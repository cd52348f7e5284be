// A minimal block explorer: small HTML pages of what the chain knows about an address or a
// transaction. A user operation hash (what the wallet records for a transfer) leads to the
// transaction that carried it.
import { createServer } from 'node:http';
import { listen } from './price_feed.mjs';
import { rpc } from './rpc.mjs';
import { ENTRY_POINT, USDG } from './chain.mjs';
import { accountApi } from './explorer_api.mjs';

// keccak256("UserOperationEvent(bytes32,address,address,uint256,bool,uint256,uint256)")
const USER_OPERATION_EVENT = '0x49628fd1471006c1482da88028e9ce4dbb080b815c9b0344d39e5a8e6ec1419f';

const escape = (s) =>
  String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

function formatUnits(quantity, decimals) {
  const digits = BigInt(quantity).toString().padStart(decimals + 1, '0');
  const fraction = digits.slice(-decimals).replace(/0+$/, '');
  return digits.slice(0, -decimals) + (fraction ? '.' + fraction : '');
}

function page(title, rows) {
  const body = rows.map(([k, v]) => `<tr><th>${escape(k)}</th><td>${escape(v)}</td></tr>`).join('');
  return `<!doctype html><html><head><meta charset="utf-8"><title>${escape(title)}</title></head>` +
    `<body><h1>${escape(title)}</h1><table>${body}</table></body></html>`;
}

async function addressPage(chain, address) {
  const balance = await rpc(chain, 'eth_getBalance', [address, 'latest']);
  const usdg = await rpc(chain, 'eth_call', [{ to: USDG, data: '0x70a08231' + address.slice(2).toLowerCase().padStart(64, '0') }, 'latest']);
  const nonce = await rpc(chain, 'eth_getTransactionCount', [address, 'latest']);
  const code = await rpc(chain, 'eth_getCode', [address, 'latest']);
  return page(`Address ${address}`, [
    ['Balance', `${formatUnits(balance, 18)} ETH`],
    ['USDG', `${formatUnits(usdg === '0x' ? '0x0' : usdg, 6)} USDG`],
    ['Transactions sent', BigInt(nonce).toString()],
    ['Contract', code === '0x' ? 'no' : 'yes'],
  ]);
}

async function txPage(chain, hash) {
  let tx = await rpc(chain, 'eth_getTransactionByHash', [hash]);
  let userOp = null;
  if (!tx) {
    const logs = await rpc(chain, 'eth_getLogs', [{ address: ENTRY_POINT, fromBlock: '0x0', toBlock: 'latest', topics: [USER_OPERATION_EVENT, hash] }]);
    if (logs.length === 0) return null;
    userOp = logs[0];
    tx = await rpc(chain, 'eth_getTransactionByHash', [userOp.transactionHash]);
  }
  const receipt = await rpc(chain, 'eth_getTransactionReceipt', [tx.hash]);
  const rows = [
    ['Transaction', tx.hash],
    ['Status', receipt ? (receipt.status === '0x1' ? 'success' : 'failed') : 'pending'],
    ['Block', receipt ? BigInt(receipt.blockNumber).toString() : '-'],
    ['From', tx.from],
    ['To', tx.to ?? '(contract creation)'],
    ['Value', `${formatUnits(tx.value, 18)} ETH`],
  ];
  if (userOp) {
    const success = BigInt('0x' + userOp.data.slice(2 + 64, 2 + 128)) === 1n;
    rows.unshift(['User operation', hash]);
    rows.push(['Sender', '0x' + userOp.topics[2].slice(26)], ['User operation status', success ? 'success' : 'reverted']);
  }
  return page(`Transaction ${hash}`, rows);
}

/// Starts the explorer on 127.0.0.1:port (0 picks a free port) over the chain at chainUrl.
export function startExplorer(port, chainUrl) {
  const server = createServer(async (req, res) => {
    const send = (status, html) => {
      res.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(html);
    };
    const url = new URL(req.url, 'http://localhost');
    const path = url.pathname;
    try {
      let m;
      if (path === '/api') {
        const { status, body } = await accountApi(chainUrl, url.searchParams);
        res.writeHead(status, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify(body));
      }
      if ((m = path.match(/^\/address\/(0x[0-9a-fA-F]{40})$/))) return send(200, await addressPage(chainUrl, m[1]));
      if ((m = path.match(/^\/tx\/(0x[0-9a-fA-F]{64})$/))) {
        const html = await txPage(chainUrl, m[1].toLowerCase());
        return html ? send(200, html) : send(404, page('Not found', [['Transaction', m[1]]]));
      }
      if (path === '/about' || path === '/social') return send(200, page('VARKESTO (dev stack)', [['Page', path]]));
      if (path.startsWith('/address/') || path.startsWith('/tx/')) return send(400, page('Bad request', [['Path', path]]));
      send(404, page('Not found', [['Path', path]]));
    } catch (e) {
      send(502, page('Chain error', [['Error', e.message]]));
    }
  });
  return listen(server, port);
}
