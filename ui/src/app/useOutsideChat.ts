// The open chat's record when the loaded list does not hold it (a search hit in an archived chat while
// the archive view is off): fetched with get_chat, and fetched again after every reload of the list
// so its flags stay current.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { MailApi } from '../api/mailApi';
import type { ChatDto } from '../api/records';

export function useOutsideChat(mail: MailApi, chats: ChatDto[], selectedChatId: number | null) {
  const [outside, setOutside] = useState<ChatDto | null>(null);
  const outsideRef = useRef(outside);
  outsideRef.current = outside;
  const chatsRef = useRef(chats);
  chatsRef.current = chats;

  useEffect(() => {
    const held = outsideRef.current;
    if (!held || chats.some((c) => c.id === held.id)) return;
    let live = true;
    mail.getChat(held.id).then((c) => live && setOutside(c), () => {});
    return () => {
      live = false;
    };
  }, [mail, chats]);

  // Makes sure a record exists for `chatId`; false when the chat is gone (or cannot be read).
  const ensureChat = useCallback(async (chatId: number): Promise<boolean> => {
    if (chatsRef.current.some((c) => c.id === chatId)) return true;
    try {
      const c = await mail.getChat(chatId);
      setOutside(c);
      return c !== null;
    } catch {
      return false;
    }
  }, [mail]);

  const loaded = chats.find((c) => c.id === selectedChatId) ?? null;
  const selectedChat = loaded ?? (outside !== null && outside.id === selectedChatId ? outside : null);
  return { selectedChat, ensureChat };
}
