// The open conversation: header, topic bar, message feed and composer.
import type { MailApi } from '../api/mailApi';
import type { ChatDto, MessageDto } from '../api/records';
import type { Topic } from '../app/useConversation';

export interface OutgoingFile {
  filename: string;
  contentType: string;
  dataBase64: string;
  sizeBytes: number;
}

export interface ConversationViewProps {
  mail: MailApi;
  chat: ChatDto | null;
  messages: MessageDto[];
  loading: boolean;
  replyTo: MessageDto | null;
  loadRemoteImages: boolean;
  hasOlder: boolean;
  loadingOlder: boolean;
  jumpTo: number | null;
  topics: Topic[];
  allTopics: boolean;
  onOpenRaw: (message: MessageDto) => void;
  onReply: (message: MessageDto) => void;
  onCancelReply: () => void;
  onSend: (text: string, attachments: OutgoingFile[]) => Promise<void>;
  onToggleInfo: () => void;
  onMarkRead: () => void;
  onLoadOlder: () => Promise<boolean>;
  onSelectAllTopics: () => void;
  onSelectTopic: (chatId: number) => void;
}

export function ConversationView({ chat, messages }: ConversationViewProps) {
  if (!chat) {
    return (
      <main className="conv">
        <div className="empty">
          <h2>Выберите чат</h2>
        </div>
      </main>
    );
  }
  return (
    <main className="conv" aria-label={chat.title}>
      <div className="conv-body">
        {messages.map((m) => (
          <div key={m.id} className={`msg ${m.fromMe ? 'out' : 'in'}`}>
            <div className="bubble"><div className="bubble-text">{m.text}</div></div>
          </div>
        ))}
      </div>
    </main>
  );
}
