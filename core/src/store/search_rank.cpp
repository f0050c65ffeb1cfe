#include "store/search_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <queue>
#include <string>
#include <vector>

namespace wrenpost::store {

namespace {

constexpr const char* kRankWindowName = "rank_window";
// bm25's constants in FTS5.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
// Rounding in our bound and in the learned weights must never drop a row that bm25 would keep.
constexpr double kBoundSlack = 1e-6;
// Exact scores gathered to learn the phrase weights before counting each phrase's rows instead.
constexpr std::size_t kExtraSamples = 16;

struct Sample {
  std::vector<double> saturations;  // per phrase
  double score = 0;
};

struct RankWindow {
  std::priority_queue<double, std::vector<double>, std::greater<>> best;  // scores (= -rank), worst on top
  bool prepared = false;
  bool usable = false;  // the table has rows and tokens: a bound can be computed
  sqlite3_int64 rows = 0;
  double avg_length = 0;
  std::vector<double> idf;  // per phrase, once known
  std::vector<Sample> samples;
  std::vector<int> phrase_tokens;
  std::vector<double> freq;   // scratch: hits per phrase in the current row
  std::vector<int> col_end;   // scratch: the row's columns are at least this many tokens long
  std::size_t phrases() const { return freq.size(); }
  bool knows_idf() const { return !idf.empty(); }
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* count) {
  ++*static_cast<sqlite3_int64*>(count);
  return SQLITE_OK;
}

// bm25's phrase weight for a phrase found in `hits` of `rows` rows, computed as FTS5 does.
double bm25_idf(sqlite3_int64 rows, sqlite3_int64 hits) {
  double idf = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
  return idf <= 0.0 ? 1e-6 : idf;
}

double saturation(double freq, double length, double avg_length) {
  return (freq * (kK1 + 1.0)) / (freq + kK1 * (1 - kB + kB * length / avg_length));
}

int prepare(const Fts5ExtensionApi* api, Fts5Context* fts, RankWindow& w) {
  w.prepared = true;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &w.rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK || w.rows <= 0 || tokens <= 0) return rc;
  const int phrases = api->xPhraseCount(fts);
  const int columns = api->xColumnCount(fts);
  if (phrases <= 0 || columns <= 0) return SQLITE_OK;
  w.avg_length = static_cast<double>(tokens) / static_cast<double>(w.rows);
  for (int i = 0; i < phrases; ++i) w.phrase_tokens.push_back(api->xPhraseSize(fts, i));
  w.freq.assign(static_cast<std::size_t>(phrases), 0.0);
  w.col_end.assign(static_cast<std::size_t>(columns), 0);
  w.usable = true;
  return SQLITE_OK;
}

// The weights the way bm25 gets them: one more pass over each phrase's hits.
int count_idf(const Fts5ExtensionApi* api, Fts5Context* fts, RankWindow& w) {
  std::vector<double> idf;
  for (std::size_t i = 0; i < w.phrases(); ++i) {
    sqlite3_int64 hits = 0;
    int rc = api->xQueryPhrase(fts, static_cast<int>(i), &hits, count_row);
    if (rc != SQLITE_OK) return rc;
    idf.push_back(bm25_idf(w.rows, hits));
  }
  w.idf = std::move(idf);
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
  for (std::size_t i = 0; i < w.phrases(); ++i) {
    if (w.freq[i] > 0) bound += w.idf[i] * saturation(w.freq[i], length, w.avg_length);
  }
  return bound;
}

// The weight whose hit count lies nearest the estimate, if it is that estimate.
std::optional<double> snap_idf(double estimate, sqlite3_int64 rows) {
  if (!std::isfinite(estimate) || estimate <= 0) return std::nullopt;
  const double e = std::exp(estimate);
  const double hits = (static_cast<double>(rows) + 0.5 - 0.5 * e) / (1 + e);
  if (!std::isfinite(hits)) return std::nullopt;
  const auto centre = static_cast<sqlite3_int64>(std::clamp(std::floor(hits), 0.0, static_cast<double>(rows)));
  std::optional<double> best;
  for (sqlite3_int64 n = std::max<sqlite3_int64>(centre - 1, 0); n <= std::min(centre + 2, rows); ++n) {
    const double idf = bm25_idf(rows, n);
    if (!best || std::abs(idf - estimate) < std::abs(*best - estimate)) best = idf;
  }
  if (!best || std::abs(*best - estimate) > 1e-6 * *best + 1e-12) return std::nullopt;
  return best;
}

// Every exact score is sum(idf[i] * saturation[i]): with enough of them the weights follow by
// elimination, and as each is bm25_idf of a whole hit count, they snap to the exact value. Every
// sample must then agree, or the weights stay unknown.
void solve_idf(RankWindow& w) {
  const std::size_t p = w.phrases();
  if (w.samples.size() < p + 1) return;
  std::vector<std::vector<double>> rows;
  for (const Sample& s : w.samples) {
    rows.push_back(s.saturations);
    rows.back().push_back(s.score);
  }
  for (std::size_t col = 0; col < p; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < rows.size(); ++r) {
      if (std::abs(rows[r][col]) > std::abs(rows[pivot][col])) pivot = r;
    }
    if (std::abs(rows[pivot][col]) < 1e-9) return;
    std::swap(rows[col], rows[pivot]);
    for (std::size_t r = col + 1; r < rows.size(); ++r) {
      const double factor = rows[r][col] / rows[col][col];
      for (std::size_t c = col; c <= p; ++c) rows[r][c] -= factor * rows[col][c];
    }
  }
  std::vector<double> idf(p);
  for (std::size_t col = p; col-- > 0;) {
    double rest = rows[col][p];
    for (std::size_t c = col + 1; c < p; ++c) rest -= rows[col][c] * idf[c];
    auto snapped = snap_idf(rest / rows[col][col], w.rows);
    if (!snapped) return;
    idf[col] = *snapped;
  }
  for (const Sample& s : w.samples) {
    double score = 0;
    for (std::size_t i = 0; i < p; ++i) score += idf[i] * s.saturations[i];
    if (std::abs(score - s.score) > 1e-9 * s.score) return;
  }
  w.idf = std::move(idf);
}

// Remembers the current row's exact score as a sample while the weights are unknown.
int learn_idf(const Fts5ExtensionApi* api, Fts5Context* fts, RankWindow& w, double score) {
  if (!w.usable || w.knows_idf() || w.samples.size() >= w.phrases() + kExtraSamples) return SQLITE_OK;
  int rc = scan_row(api, fts, w);
  int length = 0;
  if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &length);
  if (rc != SQLITE_OK) return rc;
  Sample sample;
  sample.score = score;
  for (std::size_t i = 0; i < w.phrases(); ++i)
    sample.saturations.push_back(w.freq[i] > 0 ? saturation(w.freq[i], length, w.avg_length) : 0.0);
  w.samples.push_back(std::move(sample));
  solve_idf(w);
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
    int rc = w->prepared ? SQLITE_OK : prepare(api, fts, *w);
    const bool full = static_cast<sqlite3_int64>(w->best.size()) >= size;

    if (argc >= 2) {  // the exact score is known
      const double score = -sqlite3_value_double(argv[1]);
      if (rc == SQLITE_OK && argc == 2) rc = learn_idf(api, fts, *w, score);
      if (rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
      }
      if (argc == 2) {
        sqlite3_result_int(ctx, !full || score >= w->best.top());
        return;
      }
      // A result row.
      if (!full) w->best.push(score);
      else if (score > w->best.top()) {
        w->best.pop();
        w->best.push(score);
      }
      sqlite3_result_value(ctx, argv[1]);
      return;
    }

    if (rc == SQLITE_OK && full && w->usable && !w->knows_idf() &&
        w->samples.size() >= w->phrases() + kExtraSamples)
      rc = count_idf(api, fts, *w);
    if (rc == SQLITE_OK && full && w->knows_idf()) rc = scan_row(api, fts, *w);
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);
      return;
    }
    if (!full || !w->knows_idf()) {
      sqlite3_result_int(ctx, 1);
      return;
    }
    sqlite3_result_int(ctx, score_bound(*w) * (1 + kBoundSlack) >= w->best.top());
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

}  // namespace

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

std::int64_t rank_window_size(std::int64_t limit, std::int64_t offset) {
  constexpr std::int64_t kMaxWindow = 100000;
  if (limit < 0 || limit > kMaxWindow) return 0;
  const std::int64_t size = limit + std::clamp<std::int64_t>(offset, 0, kMaxWindow);
  return size > kMaxWindow ? 0 : size;
}

}  // namespace wrenpost::store
