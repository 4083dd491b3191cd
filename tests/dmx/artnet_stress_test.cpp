// Teardown under load: receivers, senders and pollers come and go while datagrams pour in, and
// listeners are added and removed from several threads. Meant to run under ThreadSanitizer and
// AddressSanitizer too: a late dispatch into a destroyed owner, or a socket closed under a thread
// still using it, shows up there.

#include "artnet_test_support.h"

#include "dmx/artnet/artnet.h"
#include "support/event_loop.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace bl::dmx::artnet {
namespace {

using namespace std::chrono_literals;
using test::UdpSocket;

// Sends ArtDmx for universe 1 to the endpoint until stopped.
class Flood {
public:
    Flood()
        : thread_([this] {
              UdpSocket console("127.0.0.2");
              const Bytes packet = test::artdmx_datagram(1, Bytes(512, 1));
              while (!stop_) {
                  for (int i = 0; i < 50; ++i)
                      console.send_to("127.0.0.1", ARTNET_PORT, packet);
                  std::this_thread::sleep_for(200us);
              }
          })
    {
    }
    ~Flood()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ArtnetStressOnLoopback : public ::testing::Test {
protected:
    void SetUp() override { BL_REQUIRE_PRIVATE_NETWORK(); }
};

TEST_F(ArtnetStressOnLoopback, NoCallbackAfterCloseWhileTheEndpointComesAndGoes)
{
    Flood flood;
    std::atomic<int> late{0};
    int delivered_rounds = 0;
    for (int round = 0; round < 150; ++round) {
        struct Owner {
            std::atomic<int> calls{0};
            std::atomic<bool> closed{false};
        };
        auto owner = std::make_unique<Owner>();
        Owner* o = owner.get();
        auto receiver = std::make_unique<ArtNetReceiver>(ArtNetReceiverConfig{"127.0.0.1", {1}}, [o, &late](int) {
            if (o->closed)
                ++late;
            ++o->calls;
        });
        std::unique_ptr<ArtNetSender> sender;
        std::unique_ptr<ArtNetPoller> poller;
        if (round % 3 == 0) {
            sender = std::make_unique<ArtNetSender>(ArtNetConfig{"127.0.0.1", "unicast", "127.0.0.5", 1});
            sender->send_dmx(test::frame_filled(static_cast<std::uint8_t>(round)));
        }
        if (round % 5 == 0)
            poller = std::make_unique<ArtNetPoller>("127.0.0.1", "127.255.255.255", std::vector<std::int64_t>{1});
        if (bl::test::wait_until([&] { return o->calls.load() > 0; }, 200ms))
            ++delivered_rounds;

        // Varying orders, so the last user to go (and with it the endpoint) changes.
        if (round % 2) {
            receiver->close();
            o->closed = true;
            sender.reset();
            poller.reset();
        } else {
            poller.reset();
            sender.reset();
            receiver->close();
            o->closed = true;
        }
        receiver.reset();
        owner.reset();  // a late dispatch into it would be a use after free
    }
    EXPECT_EQ(late.load(), 0);
    EXPECT_GT(delivered_rounds, 100) << "the flood reached the receivers";
    EXPECT_EQ(_endpoint_users(), 0);
}

TEST_F(ArtnetStressOnLoopback, ListenersComeAndGoFromManyThreads)
{
    auto keeper = std::make_unique<ArtNetReceiver>(ArtNetReceiverConfig{"127.0.0.1", {}});
    Flood flood;
    std::atomic<int> late{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&late] {
            auto ep = _acquire_endpoint("");
            for (int i = 0; i < 200; ++i) {
                struct Counter {
                    std::atomic<int> calls{0};
                    std::atomic<bool> removed{false};
                };
                auto c = std::make_unique<Counter>();
                Counter* raw = c.get();
                ep->add_listener(raw, [raw, &late](auto, const auto&) {
                    if (raw->removed)
                        ++late;
                    ++raw->calls;
                });
                if (i % 4 == 0)
                    ep->add_listener(raw, [raw](auto, const auto&) { ++raw->calls; });
                std::this_thread::sleep_for(std::chrono::microseconds(100 * (i % 7)));
                ep->remove_listener(raw);
                raw->removed = true;
                c.reset();
            }
            ep.reset();
            _release_endpoint("");
        });
    }
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(_endpoint_users(), 1);
    keeper.reset();
    EXPECT_EQ(_endpoint_users(), 0);
}

}  // namespace
}  // namespace bl::dmx::artnet
