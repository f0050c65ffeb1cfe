// The baseline page: React alone, drawing one row at once.
import { createRoot } from 'react-dom/client';

createRoot(document.getElementById('root')!).render(<div className="chat-row">Иван Смирнов</div>);
