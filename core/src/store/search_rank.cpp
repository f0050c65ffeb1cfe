#include "store/search_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <queue>
#include <string>
#include <vector>

namespace wrenpost::store {

namespace {

constexpr const char* kRankWindowName = "rank_window";
// bm25's constants in FTS5.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
// Rounding in our own bound must never drop a row that bm25 would keep.
constexpr double kBoundSlack = 1e-9;

struct RankWindow {
  std::priority_queue<double, std::vector<double>, std::greater<>> best;  // scores (= -rank), worst on top
  bool prepared = false;
  bool usable = false;  // the bound can be computed
  double avg_length = 0;
  std::vector<double> idf;  // per phrase; with one phrase learned from the first exact score
  std::vector<int> phrase_tokens;
  std::vector<double> freq;   // scratch: hits per phrase in the current row
  std::vector<int> col_end;   // scratch: the row's columns are at least this many tokens long
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* count) {
  ++*static_cast<sqlite3_int64*>(count);
  return SQLITE_OK;
}

double saturation(double freq, double length, double avg_length) {
  return (freq * (kK1 + 1.0)) / (freq + kK1 * (1 - kB + kB * length / avg_length));
}

int prepare(const Fts5ExtensionApi* api, Fts5Context* fts, RankWindow& w) {
  w.prepared = true;
  sqlite3_int64 rows = 0, tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK || rows <= 0 || tokens <= 0) return rc;
  w.avg_length = static_cast<double>(tokens) / static_cast<double>(rows);
  const int phrases = api->xPhraseCount(fts);
  if (phrases <= 0) return SQLITE_OK;
  for (int i = 0; i < phrases; ++i) w.phrase_tokens.push_back(api->xPhraseSize(fts, i));
  w.freq.assign(static_cast<std::size_t>(phrases), 0.0);
  w.col_end.assign(static_cast<std::size_t>(std::max(api->xColumnCount(fts), 0)), 0);
  // One phrase: its weight follows from the first exact score, without another pass over its hits.
  if (phrases > 1) {
    for (int i = 0; i < phrases; ++i) {
      sqlite3_int64 hits = 0;
      rc = api->xQueryPhrase(fts, i, &hits, count_row);
      if (rc != SQLITE_OK) return rc;
      double idf = std::log((static_cast<double>(rows) - static_cast<double>(hits) + 0.5) /
                            (static_cast<double>(hits) + 0.5));
      w.idf.push_back(idf <= 0.0 ? 1e-6 : idf);
    }
  }
  w.usable = true;
  return SQLITE_OK;
}

// Hits per phrase and a lower bound of the row's length (each hit ends inside its column).
int scan_row(const Fts5ExtensionApi* api, Fts5Context* fts, RankWindow& w) {
  std::fill(w.freq.begin(), w.freq.end(), 0.0);
  std::fill(w.col_end.begin(), w.col_end.end(), 0);
  int count = 0;
  int rc = api->xInstCount(fts, &count);
  for (int i = 0; rc == SQLITE_OK && i < count; ++i) {
    int phrase = 0, column = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc != SQLITE_OK) break;
    if (phrase < 0 || static_cast<std::size_t>(phrase) >= w.freq.size() || column < 0 ||
        static_cast<std::size_t>(column) >= w.col_end.size())
      return SQLITE_ERROR;
    w.freq[static_cast<std::size_t>(phrase)] += 1.0;
    int& end = w.col_end[static_cast<std::size_t>(column)];
    end = std::max(end, offset + w.phrase_tokens[static_cast<std::size_t>(phrase)]);
  }
  return rc;
}

// bm25's score with the row length replaced by a lower bound: never below the real score.
double score_bound(const RankWindow& w) {
  double length = 0;
  for (int end : w.col_end) length += end;
  double bound = 0;
  for (std::size_t i = 0; i < w.freq.size(); ++i) {
    if (w.freq[i] > 0) bound += w.idf[i] * saturation(w.freq[i], length, w.avg_length);
  }
  return bound;
}

// With one phrase, score = idf * saturation(hits, length): the idf follows from an exact score.
int learn_idf(const Fts5ExtensionApi* api, Fts5Context* fts, RankWindow& w, double score) {
  int rc = scan_row(api, fts, w);
  int length = 0;
  if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &length);
  if (rc != SQLITE_OK) return rc;
  const double s = saturation(w.freq[0], static_cast<double>(length), w.avg_length);
  if (s > 0 && score > 0) w.idf.push_back(score / s);
  return SQLITE_OK;
}

void rank_window(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                 sqlite3_value** argv) {
  if (argc < 1 || argc > 3) {
    sqlite3_result_error(ctx, "rank_window: wrong number of arguments", -1);
    return;
  }
  const sqlite3_int64 size = sqlite3_value_int64(argv[0]);
  if (size <= 0) {
    if (argc == 3) sqlite3_result_value(ctx, argv[1]);
    else sqlite3_result_int(ctx, 1);
    return;
  }
  try {
    auto* w = static_cast<RankWindow*>(api->xGetAuxdata(fts, 0));
    if (w == nullptr) {
      auto fresh = std::make_unique<RankWindow>();
      int rc = api->xSetAuxdata(fts, fresh.get(), [](void* p) { delete static_cast<RankWindow*>(p); });
      if (rc != SQLITE_OK) {  // FTS5 has already deleted it
        fresh.release();
        sqlite3_result_error_code(ctx, rc);
        return;
      }
      w = fresh.release();
    }
    const bool full = static_cast<sqlite3_int64>(w->best.size()) >= size;

    if (argc == 3) {  // a result row
      const double score = -sqlite3_value_double(argv[1]);
      if (!full) w->best.push(score);
      else if (score > w->best.top()) {
        w->best.pop();
        w->best.push(score);
      }
      sqlite3_result_value(ctx, argv[1]);
      return;
    }
    if (!full) {
      sqlite3_result_int(ctx, 1);
      return;
    }
    if (!w->prepared) {
      int rc = prepare(api, fts, *w);
      if (rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
      }
    }
    if (argc == 2) {  // the exact score is known
      const double score = -sqlite3_value_double(argv[1]);
      if (w->usable && w->idf.empty()) {
        int rc = learn_idf(api, fts, *w, score);
        if (rc != SQLITE_OK) {
          sqlite3_result_error_code(ctx, rc);
          return;
        }
      }
      sqlite3_result_int(ctx, score >= w->best.top());
      return;
    }
    if (!w->usable || w->idf.size() != w->freq.size()) {
      sqlite3_result_int(ctx, 1);
      return;
    }
    int rc = scan_row(api, fts, *w);
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);
      return;
    }
    sqlite3_result_int(ctx, score_bound(*w) * (1 + kBoundSlack) >= w->best.top());
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

Status add_rank_window(Connection& db) {
  fts5_api* api = nullptr;
  Statement stmt = WP_TRY(db.prepare("SELECT fts5(?1)"));
  int rc = sqlite3_bind_pointer(stmt.raw(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  if (rc != SQLITE_OK) return sqlite_error(rc);
  (void)WP_TRY(stmt.step());
  if (api == nullptr || api->iVersion < 2) return Error("full-text search is not available");
  rc = api->xCreateFunction(api, kRankWindowName, nullptr, rank_window, nullptr);
  if (rc != SQLITE_OK) return sqlite_error(rc);
  return ok_status();
}

}  // namespace

Result<Statement> prepare_with_rank_window(Connection& db, std::string_view sql) {
  auto stmt = db.prepare_cached(sql);
  if (stmt.ok() || stmt.error().full_text().find(kRankWindowName) == std::string::npos) return stmt;
  WP_TRY(add_rank_window(db));
  return db.prepare_cached(sql);
}

std::int64_t rank_window_size(std::int64_t limit, std::int64_t offset) {
  constexpr std::int64_t kMaxWindow = 100000;
  if (limit < 0 || limit > kMaxWindow) return 0;
  const std::int64_t size = limit + std::clamp<std::int64_t>(offset, 0, kMaxWindow);
  return size > kMaxWindow ? 0 : size;
}

}  // namespace wrenpost::store
