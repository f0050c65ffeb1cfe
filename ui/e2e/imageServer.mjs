// A loopback server that stands for the rest of the internet: it answers every request with a small
// PNG (or an empty style sheet) and remembers each path asked for.
import { createServer } from 'node:http';

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

export async function startImageServer() {
  const paths = [];
  const server = createServer((req, res) => {
    paths.push(req.url);
    const css = req.url.endsWith('.css');
    res.writeHead(200, { 'content-type': css ? 'text/css' : 'image/png', 'cache-control': 'no-store' });
    res.end(css ? 'body{background:red}' : PNG);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const host = `127.0.0.1:${server.address().port}`;
  return {
    host,
    paths,
    close: () => new Promise((ok) => { server.closeAllConnections?.(); server.close(ok); }),
  };
}
