// The price feed: answers the simple price query as the public price service does, with a price
// that the dev control POST /dev/price {"usd":N} sets.
import { createServer } from 'node:http';

/// Starts the feed on 127.0.0.1:port (0 picks a free port); resolves with {server, url}.
export function startPriceFeed(port, initialUsd = 3000) {
  let usd = initialUsd;
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const send = (status, body) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (req.method === 'GET' && url.pathname === '/api/v3/simple/price') {
      const ids = (url.searchParams.get('ids') ?? '').split(',');
      const currencies = (url.searchParams.get('vs_currencies') ?? '').split(',');
      const answer = {};
      if (ids.includes('ethereum') && currencies.includes('usd')) answer.ethereum = { usd };
      return send(200, answer);
    }
    if (req.method === 'POST' && url.pathname === '/dev/price') {
      let text = '';
      req.setEncoding('utf8');
      req.on('data', (chunk) => (text += chunk));
      req.on('end', () => {
        let value;
        try {
          value = JSON.parse(text).usd;
        } catch {
          value = undefined;
        }
        if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) {
          return send(400, { error: 'usd must be a non-negative number' });
        }
        usd = value;
        send(200, { ok: true, usd });
      });
      return;
    }
    send(404, { error: 'not found' });
  });
  return listen(server, port);
}

/// Listens on loopback; resolves with the server and its base URL.
export function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve({ server, url: `http://127.0.0.1:${server.address().port}` });
    });
  });
}
