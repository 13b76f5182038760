// The conversion of one paragraph's runs, with the optional steps that a
// document conversion may ask for.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "office.h"
#include "vesko/detect.h"
#include "vesko/engine.h"
#include "vesko/order.h"

namespace vesko {

namespace {

// Repairs the vowel order of the paragraph as one text, so that a vowel sign
// typed in one run moves behind a consonant in the next. The repair only
// reorders Myanmar characters, so every run keeps its length and the
// paragraph is cut again where it was joined.
void fixParagraphOrder(std::vector<std::string>& runs) {
  if (runs.size() == 1) {
    runs[0] = fixVowelOrder(std::string_view(runs[0]));
    return;
  }
  std::string joined;
  for (const std::string& run : runs) joined += run;
  std::string fixed = fixVowelOrder(std::string_view(joined));
  if (fixed == joined) return;
  if (fixed.size() != joined.size()) {  // not a reordering: repair each run alone
    for (std::string& run : runs) run = fixVowelOrder(std::string_view(run));
    return;
  }
  std::size_t offset = 0;
  for (std::string& run : runs) {
    run.assign(fixed, offset, run.size());
    offset += run.size();
  }
}

}  // namespace

void TextSample::add(const FontRecord& from, const std::vector<std::string>& runs,
                     const std::vector<std::string>& result) {
  // A long paragraph is cut; the decoder replaces a character cut in two.
  auto append = [](std::string& to, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) to.append(text, 0, kLimit - std::min(kLimit, to.size()));
    if (to.size() < kLimit) to += '\n';
  };
  if (!font) font = &from;
  if (source.size() >= kLimit) return;
  append(source, runs);
  append(converted, result);
}

std::uint64_t countCharacters(std::string_view text) {
  std::uint64_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

char32_t nextCharacter(std::string_view text, std::size_t& i) {
  auto byte = static_cast<unsigned char>(text[i++]);
  int more = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
  char32_t c = more == 0 ? byte : byte & (0x3F >> more);
  for (; more > 0 && i < text.size(); --more) {
    c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  return c;
}

const FontRecord* TextConversion::fontFor(std::string_view runFontName) const {
  if (scope == FontScope::All) return findFont(fontId);
  const FontRecord* named = findFontByDocumentName(runFontName);
  if (scope == FontScope::EachFont || !named) return named;
  return named->id == fontId ? named : nullptr;
}

std::vector<ConvertedRun> convertParagraph(const std::vector<std::string>& runs,
                                           const std::vector<const FontRecord*>& fonts,
                                           const TextConversion& how) {
  std::vector<ConvertedRun> out(runs.size());
  std::vector<std::string> group;
  for (std::size_t start = 0; start < runs.size();) {
    const FontRecord* font = fonts[start];
    std::size_t end = start + 1;
    while (end < runs.size() && fonts[end] == font) ++end;
    if (font) {
      // The whole paragraph, as usual, is not copied: a long text is large.
      const bool whole = start == 0 && end == runs.size();
      if (!whole) {
        group.assign(runs.begin() + static_cast<std::ptrdiff_t>(start),
                     runs.begin() + static_cast<std::ptrdiff_t>(end));
      }
      const std::vector<std::string>& texts = whole ? runs : group;
      bool converts = true;
      // Only text of Myanmar code points can be told to be Zawgyi.
      if (how.ifZawgyi && font->keys == KeyKind::Myanmar) {
        std::string joined;
        for (const std::string& run : texts) joined += run;
        converts = zawgyiProbability(std::string_view(joined)).value_or(0) > 0.5;
      }
      if (converts) {
        std::vector<std::string> converted = convertRuns(texts, font->id);
        if (how.fixOrder) fixParagraphOrder(converted);
        if (how.sample) how.sample->add(*font, texts, converted);
        if (how.convertedRuns) *how.convertedRuns += converted.size();
        for (std::size_t k = 0; k < converted.size(); ++k) {
          out[start + k] = {std::move(converted[k]), font};
        }
      }
    }
    start = end;
  }
  return out;
}

namespace {

// Paragraphs handed over together: one hand-over per paragraph would cost
// more in waking the other thread than a short paragraph takes to convert.
constexpr std::size_t kBatchParagraphs = 16;
constexpr std::size_t kBatchBytes = std::size_t{16} << 10;

}  // namespace

struct ParagraphQueue::Batch {
  std::vector<std::vector<std::string>> runs;
  std::vector<std::vector<const FontRecord*>> fonts;
  std::vector<std::vector<ConvertedRun>> results;
  std::vector<std::size_t> bytes;
  std::size_t totalBytes = 0;
  std::exception_ptr failure;
  bool done = false;
  // Converted by the thread that takes it: one long text, which the other
  // thread would convert no sooner and hold the engine's memory for after.
  bool here = false;

  void convert(const TextConversion& how) {
    try {
      for (std::size_t k = 0; k < runs.size(); ++k) {
        results.push_back(convertParagraph(runs[k], fonts[k], how));
        std::vector<std::string>().swap(runs[k]);
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
};

struct ParagraphQueue::Shared {
  std::mutex lock;
  std::condition_variable ready, converted;
  std::deque<std::unique_ptr<Batch>> batches;  // handed over, in order
  std::size_t next = 0;                        // the first not yet converted
  bool closed = false;
  // Which side sleeps: a wake-up costs a system call, made only for them.
  bool workerWaits = false, takerWaits = false;
  std::thread worker;
};

ParagraphQueue::ParagraphQueue(const TextConversion& how)
    : how_(how), filling_(std::make_unique<Batch>()), shared_(std::make_unique<Shared>()) {}

ParagraphQueue::~ParagraphQueue() {
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->closed = true;
  }
  shared_->ready.notify_all();
  if (shared_->worker.joinable()) shared_->worker.join();
}

void ParagraphQueue::add(std::vector<std::string> runs, std::vector<const FontRecord*> fonts) {
  std::size_t bytes = 0;
  for (const std::string& run : runs) bytes += run.size();
  const bool here = bytes > kAheadBytes;
  if (here) submit();
  filling_->here = here;
  waitingBytes_ += bytes;
  filling_->bytes.push_back(bytes);
  filling_->totalBytes += bytes;
  filling_->runs.push_back(std::move(runs));
  filling_->fonts.push_back(std::move(fonts));
  if (here || filling_->runs.size() >= kBatchParagraphs || filling_->totalBytes >= kBatchBytes) {
    submit();
  }
}

void ParagraphQueue::submit() {
  if (filling_->runs.empty()) return;
  // The other thread starts with the first batch it is to convert: a part
  // of one long text never has it, nor the memory it would take.
  const bool start =
      !filling_->here && !shared_->worker.joinable() && std::thread::hardware_concurrency() > 1;
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->batches.push_back(std::exchange(filling_, std::make_unique<Batch>()));
    wake = shared_->workerWaits;
  }
  if (wake) shared_->ready.notify_one();
  if (start) shared_->worker = std::thread([this] { work(); });
}

void ParagraphQueue::work() {
  Shared& s = *shared_;
  while (true) {
    Batch* batch = nullptr;
    {
      std::unique_lock<std::mutex> hold(s.lock);
      // It stops before a batch converted here until that one is done.
      s.workerWaits = true;
      s.ready.wait(hold, [&] {
        return s.closed || (s.next < s.batches.size() && !s.batches[s.next]->here);
      });
      s.workerWaits = false;
      if (s.closed) return;  // what is left will not be taken
      batch = s.batches[s.next].get();
    }
    batch->convert(how_);
    bool wake = false;
    {
      std::lock_guard<std::mutex> hold(s.lock);
      batch->done = true;
      ++s.next;
      wake = s.takerWaits;
    }
    if (wake) s.converted.notify_one();
  }
}

std::vector<ConvertedRun> ParagraphQueue::take() {
  Shared& s = *shared_;
  bool empty = false;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    empty = s.batches.empty();
  }
  if (empty) submit();
  Batch* front = nullptr;
  {
    std::unique_lock<std::mutex> hold(s.lock);
    if (s.batches.empty()) throw std::logic_error("no paragraph to take");
    front = s.batches.front().get();
    if ((front->here || !s.worker.joinable()) && !front->done) {
      // Converted here (as every batch is without another thread), the
      // other thread waiting before it.
      hold.unlock();
      front->convert(how_);
      hold.lock();
      front->done = true;
      ++s.next;
      if (s.workerWaits) s.ready.notify_one();
    }
    s.takerWaits = true;
    s.converted.wait(hold, [&] { return front->done; });
    s.takerWaits = false;
  }
  if (front->failure) std::rethrow_exception(front->failure);
  std::vector<ConvertedRun> result = std::move(front->results[taken_]);
  waitingBytes_ -= front->bytes[taken_];
  if (++taken_ == front->results.size()) {
    taken_ = 0;
    std::lock_guard<std::mutex> hold(s.lock);
    s.batches.pop_front();
    --s.next;
  }
  return result;
}

}  // namespace vesko
