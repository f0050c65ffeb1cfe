#include "store/search_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <queue>
#include <vector>

namespace wrenpost::store {

namespace {

constexpr const char* kRankWindowName = "rank_window";
// bm25's constants in FTS5.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
// Rounding in the bound must never drop a row that bm25 would keep.
constexpr double kBoundSlack = 1e-6;

struct RankWindow {
  std::priority_queue<double, std::vector<double>, std::greater<>> best;  // scores (= -rank), worst on top
  bool prepared = false;
  double avg_length = 0;
  std::vector<double> idf;  // per phrase
  std::vector<int> phrase_tokens;
  std::vector<double> freq;  // scratch: hits per phrase in the current row
  std::vector<int> col_end;  // scratch: the row's columns are at least this many tokens long
  // The last row the check scored, so that its result call does not score it again.
  sqlite3_int64 scored_rowid = 0;
  bool has_scored = false;
  double scored = 0;
  std::size_t phrases() const { return freq.size(); }
};

// A phrase's hits, counted until they reach half the rows: from there on its weight is bm25's
// floor whatever the rest, so the pass over its hits can end (SQLITE_DONE ends it quietly).
struct HitCount {
  sqlite3_int64 hits = 0;
  sqlite3_int64 enough = 0;
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* count) {
  auto* c = static_cast<HitCount*>(count);
  return ++c->hits >= c->enough ? SQLITE_DONE : SQLITE_OK;
}

// bm25's phrase weight for a phrase found in `hits` of `rows` rows, computed as FTS5 does.
double bm25_idf(sqlite3_int64 rows, sqlite3_int64 hits) {
  double idf = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
  return idf <= 0.0 ? 1e-6 : idf;
}

// One phrase's share of bm25 before its weight, in the order of FTS5's own arithmetic.
double saturation(double freq, double length, double avg_length) {
  return (freq * (kK1 + 1.0)) / (freq + kK1 * (1 - kB + kB * length / avg_length));
}

// The averages bm25 takes, and each phrase's weight: the way bm25 gets them, one pass over each
// phrase's hits, unless the query has one phrase (its weight changes no order).
int prepare(const Fts5ExtensionApi* api, Fts5Context* fts, RankWindow& w) {
  w.prepared = true;
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  w.avg_length = static_cast<double>(tokens) / static_cast<double>(rows);
  const int phrases = std::max(api->xPhraseCount(fts), 0);
  const int columns = std::max(api->xColumnCount(fts), 0);
  for (int i = 0; i < phrases; ++i) w.phrase_tokens.push_back(api->xPhraseSize(fts, i));
  w.freq.assign(static_cast<std::size_t>(phrases), 0.0);
  w.col_end.assign(static_cast<std::size_t>(columns), 0);
  if (phrases == 1) {
    w.idf = {1.0};
    return SQLITE_OK;
  }
  for (int i = 0; i < phrases; ++i) {
    HitCount count{0, rows / 2 + rows % 2};
    rc = api->xQueryPhrase(fts, i, &count, count_row);
    if (rc != SQLITE_OK) return rc;
    w.idf.push_back(bm25_idf(rows, count.hits));
  }
  return SQLITE_OK;
}

// Hits per phrase and a lower bound of the row's length (each hit ends inside its column). Each
// phrase's own position list is walked where it lies: the instance list (xInstCount) would first
// merge every phrase's positions into an array of its own, on every row.
int scan_row(const Fts5ExtensionApi* api, Fts5Context* fts, RankWindow& w) {
  std::fill(w.col_end.begin(), w.col_end.end(), 0);
  for (std::size_t phrase = 0; phrase < w.phrases(); ++phrase) {
    Fts5PhraseIter iter;
    int column = 0, offset = 0;
    int rc = api->xPhraseFirst(fts, static_cast<int>(phrase), &iter, &column, &offset);
    if (rc != SQLITE_OK) return rc;
    double freq = 0;
    for (; column >= 0; api->xPhraseNext(fts, &iter, &column, &offset)) {
      if (static_cast<std::size_t>(column) >= w.col_end.size()) return SQLITE_ERROR;
      freq += 1.0;
      int& end = w.col_end[static_cast<std::size_t>(column)];
      end = std::max(end, offset + w.phrase_tokens[phrase]);
    }
    w.freq[phrase] = freq;
  }
  return SQLITE_OK;
}

// bm25's sum for the scanned row at the given length.
double score_at(const RankWindow& w, double length) {
  double score = 0;
  for (std::size_t i = 0; i < w.phrases(); ++i) score += w.idf[i] * saturation(w.freq[i], length, w.avg_length);
  return score;
}

// The score with the row's length replaced by its lower bound: never below the real score.
double score_bound(const RankWindow& w) {
  double length = 0;
  for (int end : w.col_end) length += end;
  return score_at(w, length);
}

// The scanned row's exact score, with its length as bm25 reads it.
int score_exact(const Fts5ExtensionApi* api, Fts5Context* fts, const RankWindow& w, double& score) {
  int length = 0;
  int rc = api->xColumnSize(fts, -1, &length);
  if (rc == SQLITE_OK) score = score_at(w, static_cast<double>(length));
  return rc;
}

RankWindow* window_of(const Fts5ExtensionApi* api, Fts5Context* fts, int& rc) {
  auto* w = static_cast<RankWindow*>(api->xGetAuxdata(fts, 0));
  if (w != nullptr) return w;
  auto fresh = std::make_unique<RankWindow>();
  rc = api->xSetAuxdata(fts, fresh.get(), [](void* p) { delete static_cast<RankWindow*>(p); });
  if (rc != SQLITE_OK) {  // FTS5 has already deleted it
    fresh.release();
    return nullptr;
  }
  return fresh.release();
}

// The check: may the current row reach the window?
int check_row(const Fts5ExtensionApi* api, Fts5Context* fts, RankWindow& w, sqlite3_int64 size, bool& passes) {
  passes = true;
  if (size <= 0 || static_cast<sqlite3_int64>(w.best.size()) < size) return SQLITE_OK;
  int rc = scan_row(api, fts, w);
  if (rc != SQLITE_OK) return rc;
  if (score_bound(w) * (1 + kBoundSlack) < w.best.top()) {
    passes = false;
    return SQLITE_OK;
  }
  double score = 0;
  rc = score_exact(api, fts, w, score);
  if (rc != SQLITE_OK) return rc;
  w.scored_rowid = api->xRowid(fts);
  w.has_scored = true;
  w.scored = score;
  passes = score >= w.best.top();
  return SQLITE_OK;
}

// A result row: its score, remembered in the window.
int result_row(const Fts5ExtensionApi* api, Fts5Context* fts, RankWindow& w, sqlite3_int64 size, double& score) {
  if (w.has_scored && w.scored_rowid == api->xRowid(fts)) {
    score = w.scored;
  } else {
    int rc = scan_row(api, fts, w);
    if (rc == SQLITE_OK) rc = score_exact(api, fts, w, score);
    if (rc != SQLITE_OK) return rc;
  }
  if (size <= 0) return SQLITE_OK;
  if (static_cast<sqlite3_int64>(w.best.size()) < size) {
    w.best.push(score);
  } else if (score > w.best.top()) {
    w.best.pop();
    w.best.push(score);
  }
  return SQLITE_OK;
}

void rank_window(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                 sqlite3_value** argv) {
  if (argc < 1 || argc > 2) {
    sqlite3_result_error(ctx, "rank_window: wrong number of arguments", -1);
    return;
  }
  const sqlite3_int64 size = sqlite3_value_int64(argv[0]);
  try {
    int rc = SQLITE_OK;
    RankWindow* w = window_of(api, fts, rc);
    if (w != nullptr && !w->prepared) rc = prepare(api, fts, *w);
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);
      return;
    }
    if (argc == 1) {
      bool passes = true;
      rc = check_row(api, fts, *w, size, passes);
      if (rc != SQLITE_OK) sqlite3_result_error_code(ctx, rc);
      else sqlite3_result_int(ctx, passes ? 1 : 0);
      return;
    }
    double score = 0;
    rc = result_row(api, fts, *w, size, score);
    if (rc != SQLITE_OK) sqlite3_result_error_code(ctx, rc);
    else sqlite3_result_double(ctx, -1.0 * score);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

}  // namespace

Status add_rank_window(db::Connection& db) {
  fts5_api* api = nullptr;
  db::Statement stmt = WP_TRY(db.prepare("SELECT fts5(?1)"));
  int rc = sqlite3_bind_pointer(stmt.raw(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  if (rc != SQLITE_OK) return db::sqlite_error(rc);
  (void)WP_TRY(stmt.step());
  if (api == nullptr || api->iVersion < 2) return Error("full-text search is not available");
  rc = api->xCreateFunction(api, kRankWindowName, nullptr, rank_window, nullptr);
  if (rc != SQLITE_OK) return db::sqlite_error(rc);
  return ok_status();
}

std::int64_t rank_window_size(std::int64_t limit, std::int64_t offset) {
  constexpr std::int64_t kMaxWindow = 100000;
  if (limit < 0 || limit > kMaxWindow) return 0;
  const std::int64_t size = limit + std::clamp<std::int64_t>(offset, 0, kMaxWindow);
  return size > kMaxWindow ? 0 : size;
}

}  // namespace wrenpost::store
