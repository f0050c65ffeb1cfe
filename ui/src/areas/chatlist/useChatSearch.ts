// The chat list's full-text search: one call per pause in typing, answers to older queries dropped.
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../api/invoke';
import type { MailApi } from '../../api/mailApi';
import type { SearchHitDto } from '../../api/records';

export const SEARCH_DELAY_MS = 180;
export const SEARCH_LIMIT = 40;

export interface SearchState {
  hits: SearchHitDto[];
  searching: boolean;
  // The text of the last failure, shown in place of "nothing found".
  error: string | null;
}

const IDLE: SearchState = { hits: [], searching: false, error: null };

export function useChatSearch(mail: MailApi, query: string, accountId: number | null): SearchState {
  const [state, setState] = useState<SearchState>(IDLE);
  const newestRun = useRef(0);

  useEffect(() => {
    const run = ++newestRun.current;
    if (query.trim() === '') {
      setState(IDLE);
      return;
    }
    setState((s) => (s.searching ? s : { ...s, searching: true }));
    // A change of the query or the account within the pause clears this timer: only the last one asks.
    const timer = setTimeout(() => {
      mail.search(query, accountId, SEARCH_LIMIT, 0).then(
        (hits) => {
          if (run === newestRun.current) setState({ hits, searching: false, error: null });
        },
        (e: unknown) => {
          if (run === newestRun.current) setState({ hits: [], searching: false, error: errorText(e) });
        },
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [mail, query, accountId]);

  return state;
}
