/*
 * Test producer that prints a greeting, then sends a small fixed buffer until mainLoop returns
 * false.
 */
#include "pipeline/node/test/MyProducer.hpp"

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "tavk/pipeline/datatype/Buffer.hpp"

namespace tavk::node::test {

void MyProducer::run() {
    std::cout << "Hello, I just woke up and I'm ready to do some work!\n";
    while (mainLoop()) {
        // The wait comes before the first send and is not cut short here, so a stop can take 1.5 s
        // to be noticed.
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1500));
        auto message = std::make_shared<Buffer>();
        message->setData(std::vector<std::uint8_t>{1, 2, 3});
        std::cout << "sending message (ptr: " << message.get() << "\n";
        out.send(message);
    }
}

}  // namespace tavk::node::test
