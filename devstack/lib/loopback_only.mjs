// Preloaded into the bundler (node --import): it listens on every interface ("0.0.0.0", fixed
// in its code), and the stack listens on 127.0.0.1 only.
import { Server } from 'node:net';

const listen = Server.prototype.listen;
Server.prototype.listen = function (...args) {
  const [first] = args;
  if (first && typeof first === 'object' && first.path === undefined && (first.host === '0.0.0.0' || first.host === '::' || first.host === undefined)) {
    args[0] = { ...first, host: '127.0.0.1' };
  }
  return listen.apply(this, args);
};
