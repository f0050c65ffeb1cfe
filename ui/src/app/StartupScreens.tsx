// What stands in for the main layout before the start-up calls have answered, or when one failed.

export function StartupPlaceholder() {
  return (
    <div className="app" aria-busy="true">
      <div className="empty">
        <div className="skeleton" style={{ width: 220, height: 14 }} />
        <div className="skeleton" style={{ width: 160, height: 12 }} />
      </div>
    </div>
  );
}

export function StartupError({ text, onRetry }: { text: string; onRetry: () => void }) {
  return (
    <div className="app">
      <div className="empty" role="alert">
        <h2>Не удалось загрузить данные</h2>
        <p>{text}</p>
        <button className="btn btn-primary" onClick={onRetry}>Повторить</button>
      </div>
    </div>
  );
}
