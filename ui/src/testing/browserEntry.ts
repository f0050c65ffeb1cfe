// The browser suite's page script: puts the fake backend in place of the shell's bridge, then starts
// the interface as the real page does. Query: fixture=<name>, fail=<cmd>[,<cmd>], hold=<cmd>[,<cmd>].
import '../styles/index.css';
import { bootstrap } from '../bootstrap';
import { formatMismatches } from '../format/cases';
import { FakeBackend, installFakeShell } from './fakeBackend';

declare global {
  interface Window {
    __fake?: FakeBackend;
    __formatMismatches?: typeof formatMismatches;
  }
}

const query = new URLSearchParams(window.location.search);
const fake = new FakeBackend(query.get('fixture') ?? 'two-accounts');
for (const cmd of (query.get('fail') ?? '').split(',').filter(Boolean)) fake.fail(cmd, `сбой команды ${cmd}`, 1);
for (const cmd of (query.get('hold') ?? '').split(',').filter(Boolean)) fake.hold(cmd);
window.__fake = fake;
window.__formatMismatches = formatMismatches;
if (query.get('shell') !== 'none') installFakeShell(fake);
if (query.get('gallery') === '1') {
  void import('./showGallery').then(({ showGallery }) => showGallery(document.getElementById('root')!, query));
} else {
  void bootstrap(document.getElementById('root'));
}
