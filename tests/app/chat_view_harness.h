/*
 * Puts a real chat view on screen and answers its loads and refreshes from rows held in memory. A
 * test sets rows under a session id, then calls showAndWait, which starts the load and runs the
 * event loop until the view reports it loaded and queued layout work has had time to run.
 */
#pragma once

#include "app/chat_view.h"
#include "render/message_render_cache.h"
#include "../event_loop.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrune::testing {

// The rows each session's file holds now; loads and refreshes read them whole.
struct FakeChatStore {
    std::mutex mutex;
    std::map<QString, std::vector<ChatMessage>> rows;
    // While set, a read of any session returns an error with this text, even if rows are stored
    // for it.
    std::optional<QString> failure;

    ChatTranscript::Result read(const Agent::Session &session, const Agent::Project &project)
    {
        const std::lock_guard lock(mutex);
        if (failure)
            return TranscriptError{TranscriptError::Kind::Read,
                                   ReadError{QStringLiteral("read"), ReadError::Code::NotFound, *failure}};
        // An id that was never set gets an empty entry here, so it loads as a chat with no
        // messages, not as an error.
        return ChatTranscript(session, project, rows[session.id()]);
    }
    void set(const QString &id, std::vector<ChatMessage> messages)
    {
        const std::lock_guard lock(mutex);
        rows[id] = std::move(messages);
    }
};

// A chat view on screen over a fake store and a render cache of its own.
struct ChatViewHarness : ::testing::Test {
    std::shared_ptr<FakeChatStore> store = std::make_shared<FakeChatStore>();
    std::shared_ptr<MessageRenderCache> cache = MessageRenderCache::create();
    std::unique_ptr<ChatView> view;

    void SetUp() override
    {
        // Both callbacks hold their own reference to the store, so it lives as long as the work
        // does.
        TranscriptLoader::Work work{
            [store = store](const Agent::Session &session, const Agent::Project &project, const std::atomic<bool> *) {
                return store->read(session, project);
            },
            [store = store](const ChatTranscript &transcript) {
                return store->read(transcript.session(), transcript.project());
            }};
        view = std::make_unique<ChatView>(nullptr, ChatView::Dependencies{cache, std::move(work)});
        view->resize(800, 600);
        // Qualified because ChatView's own show takes a session and would hide the widget's.
        view->QWidget::show();
    }
    void TearDown() override
    {
        // The view goes first, so events still queued run without it.
        view.reset();
        pumpEvents(10);
    }

    void showAndWait(const Agent::Session &session, const Agent::Project &project)
    {
        bool loaded = false;
        // Connected before the load starts, so even a signal sent from within show is noticed.
        const auto connection = QObject::connect(view.get(), &ChatPane::sessionLoaded, [&] { loaded = true; });
        view->show(session, project);
        ASSERT_TRUE(pumpUntil([&] { return loaded; }));
        QObject::disconnect(connection);
        settle();
    }
    // Lets queued height updates and second scrolls run.
    static void settle() { pumpEvents(30); }
};

} // namespace kestrune::testing
