// A line of text in place of the rows: the list may hold only items, so the line is one, and a screen
// reader announces it as it changes (a failure at once).
export function ListStatus({ text, error = false }: { text: string; error?: boolean }) {
  return (
    <div className={error ? 'chat-list-status error' : 'chat-list-status'} role="listitem">
      <span role={error ? 'alert' : 'status'}>{text}</span>
    </div>
  );
}
