#include "clean/html_tree.h"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdlib>
#include <new>
#include <unordered_set>
#include <vector>

#include "clean/markup_limits.h"
#include "util/mail_text.h"
#include "util/unicode.h"

namespace wrenpost::clean {

// Bump allocator: gumbo frees into it as a no-op and the whole arena goes at once.
struct HtmlTree::Arena {
  static constexpr std::size_t kBlock = 64 * 1024;
  std::vector<void*> blocks;
  char* cursor = nullptr;
  std::size_t left = 0;
  std::size_t used = 0;
  std::size_t budget = 0;
  std::jmp_buf escape;

  ~Arena() {
    for (void* b : blocks) std::free(b);
  }

  void* allocate(std::size_t size) {
    size = (size + 15) & ~std::size_t{15};
    used += size;
    // Out of budget: leave gumbo for good. Its frames are plain C with nothing to unwind, and every
    // byte it holds belongs to this arena.
    if (used > budget) std::longjmp(escape, 1);
    if (size > kBlock / 4) return own_block(size);
    if (size > left) {
      cursor = static_cast<char*>(own_block(kBlock));
      left = kBlock;
    }
    void* p = cursor;
    cursor += size;
    left -= size;
    return p;
  }

  void* own_block(std::size_t size) {
    void* b = std::malloc(size == 0 ? 1 : size);
    if (b == nullptr) throw std::bad_alloc();
    blocks.push_back(b);
    return b;
  }

  static void* gumbo_alloc(void* self, std::size_t size) { return static_cast<Arena*>(self)->allocate(size); }
  static void gumbo_free(void*, void*) {}
};

namespace {

// Memory the tree may take. Normal HTML needs a few times its size; misnested formatting tags make
// the parser clone elements again and again ("<b id=1>…<b id=99>" then "<p>x</p>" repeated), which
// could otherwise grow into gigabytes.
// One letter's tree never takes more than kMaxBudget, whatever its size: several parse lanes
// cleaning huge letters at once must still fit the sync's memory goal. A letter past it is shown as
// its text.
constexpr std::size_t kBaseBudget = 16u << 20;
constexpr std::size_t kBudgetPerByte = 48;
constexpr std::size_t kMaxBudget = 96u << 20;
// HTML this large could only fit that budget if it were nearly all text; it is read as text at
// once rather than after the tree has taken the whole budget.
constexpr std::size_t kMaxTreeInput = 8u << 20;

}  // namespace

// The bytes of `html` outside `data:` addresses (each taken to run to the next quote, bracket,
// white space or ">").
std::size_t size_without_data_urls(std::string_view html) {
  std::size_t counted = html.size();
  std::size_t pos = 0;
  while ((pos = html.find("data:", pos)) != std::string_view::npos) {
    std::size_t end = html.find_first_of("\"') \t\r\n>", pos);
    if (end == std::string_view::npos) end = html.size();
    counted -= end - pos;
    pos = end;
  }
  return counted;
}

bool too_large_for_tree(std::string_view html) {
  return html.size() > kMaxTreeInput && size_without_data_urls(html) > kMaxTreeInput;
}

HtmlTree::HtmlTree(std::string_view html) : arena_(std::make_unique<Arena>()) {
  if (too_large_for_tree(html)) return;
  std::string limited = limit_markup(html);
  if (!limited.empty()) {
    limited_ = std::move(limited);
    html = limited_;
  }
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::gumbo_alloc;
  options.deallocator = &Arena::gumbo_free;
  options.userdata = arena_.get();
  options.max_errors = 0;
  options.fragment_context = GUMBO_TAG_BODY;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  arena_->budget = std::min(kBaseBudget + html.size() * kBudgetPerByte, kMaxBudget);
  if (setjmp(arena_->escape) == 0) output_ = gumbo_parse_with_options(&options, html.data(), html.size());
}

// The arena owns every byte of the output; gumbo_destroy_output is deliberately not called.
HtmlTree::~HtmlTree() = default;

const GumboNode* HtmlTree::root() const { return output_ ? output_->root : nullptr; }

std::string tag_name(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece original = element.original_tag;
  gumbo_tag_from_original_text(&original);
  return util::ascii_lower(std::string_view(original.data, original.length));
}

namespace {

bool is_skipped_for_text(const std::string& name) {
  // <noscript> is unwrapped rather than skipped: the letter frame runs no script, so its content is
  // what a reader sees, and an unclosed element inside it holds the rest of the letter.
  static const std::unordered_set<std::string> kSkipped = {"head", "script", "style", "template", "title"};
  return kSkipped.count(name) > 0;
}

bool ends_line(const std::string& name) {
  static const std::unordered_set<std::string> kBlocks = {
      "p",  "div", "tr", "li", "h1", "h2", "h3", "h4", "h5", "h6", "table", "blockquote", "pre",
      "ul", "ol",  "dl", "dt", "dd", "hr", "section", "article", "header", "footer", "center", "address"};
  return kBlocks.count(name) > 0;
}

}  // namespace

std::string render_text(std::string_view html) {
  HtmlTree tree(html);
  if (!tree.root()) return util::html_to_text(html);
  std::string out;
  struct Frame {
    const GumboNode* node;
    std::size_t next_child;
    char text_after;  // a line feed after a block, a space after a table cell
  };
  std::vector<Frame> stack{{tree.root(), 0, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector& children = top.node->v.element.children;
    if (top.next_child >= children.length) {
      if (top.text_after) out += top.text_after;
      stack.pop_back();
      continue;
    }
    auto* child = static_cast<const GumboNode*>(children.data[top.next_child++]);
    switch (child->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        out += child->v.text.text;
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        std::string name = tag_name(child->v.element);
        if (name == "br") {
          out += '\n';
        } else if (!is_skipped_for_text(name) && child->type != GUMBO_NODE_TEMPLATE) {
          stack.push_back({child, 0, ends_line(name) ? '\n' : util::html_end_tag_separator(name)});
        }
        break;
      }
      default:
        break;
    }
  }
  // Non-breaking spaces render as spaces in text.
  std::string spaced;
  spaced.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 2, "\u00a0") == 0) {
      spaced += ' ';
      ++i;
    } else {
      spaced += out[i];
    }
  }
  return util::normalize_text(spaced);
}

}  // namespace wrenpost::clean
