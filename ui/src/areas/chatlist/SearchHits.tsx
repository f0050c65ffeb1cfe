// Search results in place of the chat rows: status line, then one entry per hit.
import type { SearchHitDto } from '../../api/records';
import { formatListDate } from '../../format/dates';
import { SnippetHtml } from '../../format/SnippetHtml';
import { ListStatus } from './ListStatus';
import type { SearchState } from './useChatSearch';

export interface SearchHitsProps {
  query: string;
  search: SearchState;
  onOpenHit: (hit: SearchHitDto) => void;
}

export function SearchHits({ query, search, onOpenHit }: SearchHitsProps) {
  let status: string | null = null;
  if (search.searching) status = 'Поиск…';
  else if (search.error !== null) status = `Поиск не удался: ${search.error}`;
  else if (search.hits.length === 0) status = `Ничего не найдено по запросу «${query}».`;
  return (
    <>
      {status !== null && <ListStatus text={status} error={search.error !== null && !search.searching} />}
      {search.hits.map((hit) => (
        <div key={hit.messageId} className="search-hit" role="listitem" tabIndex={hit.chatId !== null ? 0 : -1}
          onClick={() => hit.chatId !== null && onOpenHit(hit)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && hit.chatId !== null) onOpenHit(hit);
          }}>
          <div className="search-hit-top">
            <span className="search-hit-chat">{hit.chatTitle || hit.fromName}</span>
            <span className="search-hit-time">{formatListDate(hit.date)}</span>
          </div>
          <div className="search-hit-snippet">
            {hit.subject !== '' && <span className="dim">{hit.subject} · </span>}
            <SnippetHtml text={hit.snippet} />
          </div>
        </div>
      ))}
    </>
  );
}
