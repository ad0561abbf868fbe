/*
 * Runs one HTTP GET or POST per HttpGet object on a detached thread using libcurl, and posts the
 * result back to the owner's thread. A Worker, held through a shared_ptr by both the object and
 * the running thread, carries the owner pointer under a mutex and an atomic cancel flag. The
 * destructor clears the owner and sets the flag, so the progress callback aborts the transfer and
 * no result is delivered. deliver resets the busy flag and emits the signals. All easy handles
 * join one lazily built curl share that holds cookies and the DNS cache.
 */
#include "platform/http_get.h"

#include <curl/curl.h>

#include <QMetaObject>
#include <QStringDecoder>
#include <QUrl>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/timing.h"

namespace korvo {

namespace {

// Once more redirects than this are received, curl fails the request, so nothing is delivered.
constexpr long MaxRedirects = 5;

// One cookie store for the whole process, as the system's HTTP layer keeps it: every easy
// handle joins this share, whose cookie data is guarded by the lock functions below.
struct CurlProcessState {
    CURLSH* share = nullptr;
    // One mutex per curl_lock_data kind, indexed by the value curl passes to the lock callbacks.
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

// The access mode is ignored, so shared and exclusive requests both take the same exclusive lock.
void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* userptr) {
    static_cast<CurlProcessState*>(userptr)->locks[data].lock();
}

void unlockShared(CURL*, curl_lock_data data, void* userptr) {
    static_cast<CurlProcessState*>(userptr)->locks[data].unlock();
}

// Never freed: worker threads of objects already destroyed may still be finishing at exit.
CurlProcessState& curlProcessState() {
    // A function-local static is initialised exactly once. getString calls this first, so the
    // setup runs on the caller's thread before any worker starts.
    static CurlProcessState* state = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        auto* s = new CurlProcessState;
        s->share = curl_share_init();
        curl_share_setopt(s->share, CURLSHOPT_LOCKFUNC, lockShared);
        curl_share_setopt(s->share, CURLSHOPT_UNLOCKFUNC, unlockShared);
        curl_share_setopt(s->share, CURLSHOPT_USERDATA, s);
        curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        return s;
    }();
    return *state;
}

// Falls back to Latin-1 when the body is not valid UTF-8. Latin-1 maps every byte, so decoding
// cannot fail; for example, a lone byte 0xE4 becomes "ä".
QString decodeBody(const QByteArray& body) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(body);
    if (utf8.hasError()) {
        return QString::fromLatin1(body);
    }
    return text;
}

}  // namespace

struct HttpGet::Worker {
    // The owner while it lives; its destructor clears it, so a finishing request never
    // touches a destroyed object.
    std::mutex mutex;
    HttpGet* owner = nullptr;
    // Atomic because the progress callback reads it on the worker thread without taking the mutex.
    std::atomic<bool> cancelled{false};

    // Request holds plain byte arrays filled on the owner's thread, so the worker never reads the
    // owner's QStrings.
    struct Request {
        QByteArray url;
        QByteArray agent;
        QByteArray referer;
        QByteArray postBody;
        bool setAgent = false;
        long timeoutMs = 0;
    };

    struct Transfer {
        QByteArray body;
        bool truncated = false;
        Worker* worker = nullptr;
    };

    // room is MaxBody minus what is already stored. A chunk that does not fit is cut to room. For
    // example, with 1,048,000 bytes stored and a 1,000-byte chunk, 576 bytes are appended and the
    // function returns 0. curl then stops with a write error, which run treats as success because
    // truncated is set.
    static size_t onBody(char* data, size_t size, size_t count, void* userdata) {
        auto* t = static_cast<Transfer*>(userdata);
        const size_t length = size * count;
        const auto room = static_cast<size_t>(HttpGet::MaxBody - t->body.size());
        if (length > room) {
            t->body.append(data, static_cast<qsizetype>(room));
            t->truncated = true;
            return 0;  // ends the transfer; the body so far is delivered
        }
        t->body.append(data, static_cast<qsizetype>(length));
        return length;
    }

    // A non-zero return makes curl abort the transfer, and run then reports the request as failed.
    static int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Transfer*>(userdata)->worker->cancelled.load() ? 1 : 0;
    }

    // Taking the shared_ptr by value keeps the Worker alive for the whole run, even after the
    // HttpGet is destroyed.
    static void run(std::shared_ptr<Worker> worker, Request request) {
        CurlProcessState& process = curlProcessState();
        Transfer transfer;
        transfer.worker = worker.get();
        bool ok = false;
        if (CURL* curl = curl_easy_init()) {
            curl_slist* headers = nullptr;
            headers = curl_slist_append(headers, "Accept: */*");
            headers = curl_slist_append(headers, "Pragma: no-cache");
            headers = curl_slist_append(headers, "Cache-Control: no-cache");
            // An empty "Expect:" header stops curl from sending "Expect: 100-continue" on POSTs.
            headers = curl_slist_append(headers, "Expect:");

            curl_easy_setopt(curl, CURLOPT_URL, request.url.constData());
            // Only http and https are accepted, both for the first URL and for every redirect
            // target.
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MaxRedirects);
            curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            if (request.setAgent) {
                curl_easy_setopt(curl, CURLOPT_USERAGENT, request.agent.constData());
            }
            if (!request.referer.isEmpty()) {
                curl_easy_setopt(curl, CURLOPT_REFERER, request.referer.constData());
            }
            // A non-empty body turns the request into a POST. COPYPOSTFIELDS makes curl copy the
            // bytes, and the size is set first so that the copy is taken with the right length.
            if (!request.postBody.isEmpty()) {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(request.postBody.size()));
                curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.postBody.constData());
            }
            curl_easy_setopt(curl, CURLOPT_SHARE, process.share);
            curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // cookie engine on, no file
            // No signals are used for timeouts, which curl needs when it runs on threads other
            // than the main one.
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            // The same limit applies both to connecting and to the whole transfer.
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeoutMs);
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.timeoutMs);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Worker::onBody);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
            // Progress reporting must be switched on, or onProgress is never called and
            // cancellation has no effect.
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Worker::onProgress);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

            const CURLcode rc = curl_easy_perform(curl);
            // A write error counts as success only when it came from truncating the body in
            // onBody.
            ok = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && transfer.truncated);
            curl_easy_cleanup(curl);
            curl_slist_free_all(headers);
        }

        // Checking the owner and queuing the call under the mutex means the destructor either runs
        // first, so nothing is queued, or waits until the call is queued.
        std::lock_guard lock(worker->mutex);
        if (HttpGet* owner = worker->owner) {
            // Queued on the owner: Qt drops the call if the owner dies before it runs.
            QMetaObject::invokeMethod(
                owner, [owner, body = std::move(transfer.body), ok] { owner->deliver(body, ok); },
                Qt::QueuedConnection);
        }
    }
};

HttpGet::HttpGet(QObject* parent) : QObject(parent), m_worker(std::make_shared<Worker>()) {
    m_worker->owner = this;
}

// Holding the mutex here makes clearing the owner atomic with respect to the check in run.
HttpGet::~HttpGet() {
    std::lock_guard lock(m_worker->mutex);
    m_worker->owner = nullptr;
    m_worker->cancelled = true;
}

// m_busy is cleared only in deliver, so a request whose owner dies never frees the flag, though
// the object is gone by then.
void HttpGet::getString() {
    if (m_busy) {
        return;
    }
    curlProcessState();

    Worker::Request request;
    const QUrl url(m_url, QUrl::TolerantMode);
    // A URL that Qt can parse is sent percent-encoded; otherwise the raw text goes to curl as
    // UTF-8.
    request.url = url.isValid() ? url.toEncoded() : m_url.toUtf8();
    // With an empty agent, CURLOPT_USERAGENT is not set.
    request.setAgent = !m_agent.isEmpty();
    request.agent = m_agent.toUtf8();
    request.referer = m_referer.toUtf8();
    request.postBody = m_postQuery.toUtf8();
    request.timeoutMs = timing::scaled(timing::HttpTimeoutMs);

    // The thread is detached; its only way back is the queued call to deliver.
    std::thread(&Worker::run, m_worker, std::move(request)).detach();
    m_busy = true;
}

void HttpGet::deliver(const QByteArray& body, bool ok) {
    m_busy = false;
    // An empty body counts as not delivered even when the transfer succeeded, so doneString is
    // skipped but finished still fires.
    const bool delivered = ok && !body.isEmpty();
    if (delivered) {
        emit doneString(decodeBody(body));
    }
    emit finished(delivered);
}

QString formEncode(const QString& value) {
    // Keep the blank for "+", and encode "~", which percent-encoding would leave as it is.
    QByteArray encoded = QUrl::toPercentEncoding(value, " ", "~");
    // For example, "a b~" becomes "a+b%7E".
    encoded.replace(' ', '+');
    return QString::fromLatin1(encoded);
}

// Names are inserted as they are, without encoding; an empty list gives "".
QString formQuery(const QList<QPair<QString, QString>>& fields) {
    QStringList parts;
    parts.reserve(fields.size());
    for (const auto& [name, value] : fields) {
        parts.append(name + QLatin1Char('=') + formEncode(value));
    }
    return parts.join(QLatin1Char('&'));
}

}  // namespace korvo
