#include "stats/project_stats_load.h"

#include "../event_loop.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace kestrune {
namespace {

Agent::Project projectOf(int sessions)
{
    std::vector<Agent::Session> list;
    for (int i = 0; i < sessions; ++i) {
        // Listed oldest first: the load takes them newest first.
        list.emplace_back(std::nullopt, QString::number(i), QStringLiteral("/p/%1").arg(i), QStringLiteral("p"),
                          Date(1000 + i), Agent::ProviderType::Claude);
    }
    return Agent::Project(QStringLiteral("p"), QStringLiteral("/p"), nullptr, std::move(list));
}

struct Render {
    qsizetype loaded;
    qsizetype total;
    QStringList order;
};

TEST(ProjectStatsLoad, MergesNewestFirstWhateverOrderTheWorkersFinishIn)
{
    std::vector<Render> renders;
    const ProjectStatsLoad::Compute compute = [](const Agent::Session &session, const Agent::Project &) {
        // The newest sessions take longest: they finish last.
        QThread::msleep(session.id().toInt() * 3);
        auto stats = std::make_shared<SessionStats>(session);
        stats->messages = 1;
        return std::shared_ptr<const SessionStats>(std::move(stats));
    };
    ProjectStatsLoad load(
        [&](const ProjectStatsSummary &summary, qsizetype loaded, qsizetype total) {
            QStringList order;
            for (const auto &stats : summary.sessions())
                order << stats->session.id();
            renders.push_back({loaded, total, order});
        },
        compute);
    load.start(projectOf(6));
    ASSERT_FALSE(renders.empty());
    EXPECT_EQ(renders.front().loaded, 0) << "the empty summary at once";
    EXPECT_EQ(renders.front().total, 6);
    ASSERT_TRUE(testing::pumpUntil([&] { return !load.isRunning(); }, 10000));
    EXPECT_EQ(renders.back().loaded, 6);
    EXPECT_EQ(renders.back().order, QStringList({"5", "4", "3", "2", "1", "0"}));
    for (const auto &render : renders)
        EXPECT_EQ(render.order.size(), render.loaded) << "each render shows a prefix of the load order";
}

TEST(ProjectStatsLoad, ANewProjectDropsEverythingOfTheOldOne)
{
    std::atomic<int> computed = 0;
    std::vector<Render> renders;
    const ProjectStatsLoad::Compute compute = [&](const Agent::Session &session, const Agent::Project &) {
        computed += 1;
        QThread::msleep(20);
        return std::make_shared<const SessionStats>(session);
    };
    ProjectStatsLoad load(
        [&](const ProjectStatsSummary &summary, qsizetype loaded, qsizetype total) {
            renders.push_back({loaded, total, {}});
            for (const auto &stats : summary.sessions())
                EXPECT_TRUE(stats->session.filePath().startsWith(u"/q/")) << "nothing of the first project";
        },
        compute);
    load.start(projectOf(200));
    renders.clear();
    std::vector<Agent::Session> other{Agent::Session(std::nullopt, QStringLiteral("x"), QStringLiteral("/q/x"),
                                                     QStringLiteral("q"), Date(1), Agent::ProviderType::Claude)};
    load.start(Agent::Project(QStringLiteral("q"), QStringLiteral("/q"), nullptr, other));
    ASSERT_TRUE(testing::pumpUntil([&] { return !load.isRunning(); }, 10000));
    EXPECT_EQ(renders.back().loaded, 1);
    EXPECT_EQ(renders.back().total, 1);
    EXPECT_LT(computed.load(), 200) << "the cancelled sessions were not all read";

    renders.clear();
    load.start(Agent::Project(QStringLiteral("e"), QStringLiteral("/e"), nullptr, {}));
    ASSERT_EQ(renders.size(), 1u) << "a project without sessions renders its final state at once";
    EXPECT_FALSE(load.isRunning());
}

} // namespace
} // namespace kestrune
