// Shows a search snippet with its match marks in bold; the text is escaped by snippetToHtml.
import { snippetToHtml } from './snippet';

export function SnippetHtml({ text, className }: { text: string; className?: string }) {
  return <span className={className} dangerouslySetInnerHTML={{ __html: snippetToHtml(text) }} />;
}
