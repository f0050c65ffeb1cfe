// Draws the controls gallery with a given theme and density, for the browser suite's screenshots.
import { createRoot } from 'react-dom/client';
import './gallery.css';
import { Gallery } from './Gallery';

export function showGallery(root: HTMLElement, query: URLSearchParams): void {
  document.documentElement.setAttribute('data-theme', query.get('theme') ?? 'light');
  document.documentElement.setAttribute('data-density', query.get('density') ?? 'compact');
  createRoot(root).render(<Gallery withDialog={query.get('dialog') === '1'} />);
}
