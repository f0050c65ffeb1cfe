#pragma once
// The records the shell exchanges with the core: every type a facade operation takes or answers,
// named here so the shell includes only `api/` headers and never spells a module below it.
#include "account/providers.h"
#include "ingest/ingest.h"
#include "mime/parsed_message.h"
#include "model/records.h"
#include "net/server_config.h"
#include "oauth/providers.h"
#include "settings/ai_providers.h"
#include "settings/settings.h"
#include "smtp/outgoing_mail.h"
#include "smtp/secret.h"
#include "store/accounts.h"
#include "store/chats.h"
#include "store/drafts.h"
#include "store/messages.h"
#include "store/search.h"
#include "store/stats.h"
#include "sync/run_records.h"

namespace wrenpost::api {

// Servers and accounts.
using net::Security;
using net::ServerConfig;
using store::AccountConfig;
using store::AccountDto;
using store::AccountServers;
using store::SyncState;
using account::MailProviderDto;
using net::security_from_text;
using net::security_text;
using store::sync_state_text;
// The mail-provider table and the pick of a row by address.
using account::detect_provider;
using account::providers;

// Chats, messages, drafts, search.
using model::Address;
using store::AttachmentDto;
using store::ChatDto;
using store::ChatFlag;
using store::DraftDto;
using store::DraftInput;
using model::HiddenParts;
using store::MessageDto;
using store::RawMessage;
using store::SearchHitDto;
using store::StorageStats;
using mime::ParsedMessage;
using ingest::IngestInput;
using ingest::IngestResult;

// Settings.
using settings::AiSettings;
using settings::Density;
using settings::Settings;
using settings::Theme;
using settings::ViewMode;
// Reads a settings record from JSON text (missing keys take the defaults, any faulty key refuses it).
using settings::parse_settings;
// The AI services the settings screen offers.
using settings::AiProviderDto;
using settings::list_ai_providers;

// Sign-in.
using oauth::ClientCredentials;
using oauth::OAuthProviderConfig;
using model::OAuthToken;

// Synchronisation.
using sync::ProgressSender;
using sync::SyncOptions;
using sync::SyncProgress;
using sync::SyncStats;

// Sending.
using smtp::OutgoingAttachment;
using smtp::OutgoingMail;
using smtp::OutgoingMessage;
using smtp::SecretKind;
// An SMTP login secret with its kind, so a password is never taken for a token by its first letters.
struct SmtpSecret {
  std::string value;
  SecretKind kind = SecretKind::password;
};

}  // namespace wrenpost::api
