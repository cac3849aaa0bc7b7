/*
 * Receives an RTP audio stream, 16-bit or 24-bit, on a UDP socket and turns it into blocks of
 * float samples on a thread of its own. Start may first read the stream's description from an SDP
 * file or a SAP announcement. It then opens and, for a multicast address, joins the socket and
 * waits for a first packet before Run begins. Run reads packets in batches, and Take keeps one
 * sender, orders its packets by timestamp and gathers about 50 ms blocks into m_queue. Losses,
 * late packets, stalls and restarts go to m_queue as faults, and Stop wakes Run through the pipe
 * and ends the queue.
 */
#include "meter/RtpInput.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// A batch is read this often: a few hundred wake-ups a second at most,
// whatever the packet time, and reordering within it for free.
constexpr int BATCH_MS = 5;
// Pending audio is pushed as a block once it holds at least this much; at 48 kHz that is 2400
// frames.
constexpr double BLOCK_MS = 50.0;
// Passed with the rate to m_queue.Configure.
constexpr double QUEUE_MS = 3000.0;
// Wall time without taken audio that counts as a stall, and after which another sender may take
// over.
constexpr double STALL_MS = 2000.0;
// Start fails when no packet comes within this time, checked every 200 ms.
constexpr int FIRST_PACKET_MS = 15000;
// Samples this far from the ones expected are a sender that began again,
// not a loss.
constexpr int RESTART_SECONDS = 60;

} // namespace

// Samples are appended, not replaced, so a whole batch shares one vector and each packet records
// where its own samples begin. The payload-type check masks off the marker bit.
bool DecodeRtp(const std::uint8_t* packet, std::size_t size, const RtpStream& stream, RtpPacket& header,
               std::vector<float>& samples)
{
    // RFC 3550: version 2, CSRCs, an extension, padding.
    if (size < 12 || (packet[0] >> 6) != 2 || (packet[1] & 0x7f) != stream.payload)
        return false;
    // Each contributing source adds 4 bytes, counted in the low four bits: 0x80 gives 12 and 0x82
    // gives 20.
    std::size_t at = 12 + 4 * std::size_t(packet[0] & 0x0f);
    if (packet[0] & 0x10)
    {
        if (size < at + 4)
            return false;
        // An extension is a 4-byte header plus its length in 32-bit words; a length of 1 moves the
        // start 8 bytes further.
        at += 4 + 4 * ((std::size_t(packet[at + 2]) << 8) | packet[at + 3]);
    }
    std::size_t end = size;
    if (packet[0] & 0x20)
    {
        if (packet[size - 1] > size)
            return false;
        // The last byte counts the padding bytes, including itself.
        end -= packet[size - 1];
    }
    // Any encoding other than L16 is read as 3 bytes a sample: two channels at 3 bytes make 6-byte
    // frames, so 288 payload bytes hold 48 frames.
    const std::size_t frameBytes = (stream.encoding == "L16" ? 2 : 3) * std::size_t(stream.channels);
    // Not a whole number of frames: not this stream's packet.
    if (at >= end || (end - at) % frameBytes != 0)
        return false;
    // Only the timestamp orders packets later; the sequence number is kept in the header.
    header.sequence = std::uint16_t((packet[2] << 8) | packet[3]);
    header.timestamp = (std::uint32_t(packet[4]) << 24) | (std::uint32_t(packet[5]) << 16) |
                       (std::uint32_t(packet[6]) << 8) | packet[7];
    header.source = (std::uint32_t(packet[8]) << 24) | (std::uint32_t(packet[9]) << 16) |
                    (std::uint32_t(packet[10]) << 8) | packet[11];
    // The channels in the stream's own order: AES67 numbers them so, where
    // the older payload formats would reorder three to eight of them.
    const bool l16 = stream.encoding == "L16";
    const std::size_t width = l16 ? 2 : 3;
    const std::size_t channels = std::size_t(stream.channels);
    header.frames = (end - at) / (width * channels);
    const std::size_t count = header.frames * channels;
    const std::size_t first = samples.size();
    samples.resize(first + count);
    const std::uint8_t* p = packet + at;
    float* out = samples.data() + first;
    if (l16)
    {
        // Big-endian 16-bit samples scale to full scale 1.0: 0x8000 gives -1.0 and 0x4000 gives
        // 0.5.
        for (std::size_t i = 0; i < count; ++i, p += 2)
            out[i] = float(std::int16_t((p[0] << 8) | p[1])) * (1.0f / 32768.0f);
    }
    else
    {
        for (std::size_t i = 0; i < count; ++i, p += 3)
        {
            // The three bytes fill the top of a 32-bit word, and the arithmetic shift right by 8
            // brings back the sign: FF FF FF gives -1.
            const std::int32_t x =
                std::int32_t((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8)) >>
                8;
            out[i] = float(x) * (1.0f / 8388608.0f);
        }
    }
    return header.frames > 0;
}

RtpInput::RtpInput(InputSpec spec, std::function<void(const std::string&)> log)
    : m_spec(std::move(spec)), m_log(std::move(log))
{
}

// Stop joins the thread first, so the socket is closed only after Run no longer polls it.
RtpInput::~RtpInput()
{
    Stop();
    if (m_fd >= 0)
        close(m_fd);
    for (int& fd : m_stopPipe)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

// Only numeric addresses and ports are accepted, so nothing is looked up by name.
bool RtpInput::Open(std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(m_spec.rtp.port);
    if (getaddrinfo(m_spec.rtp.address.c_str(), port.c_str(), &hints, &found) != 0 || !found)
    {
        error = m_spec.rtp.address + " is not an IP address";
        return false;
    }
    const addrinfo a = *found;
    sockaddr_storage address{};
    std::memcpy(&address, a.ai_addr, a.ai_addrlen);
    freeaddrinfo(found);
    m_fd = socket(a.ai_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
    {
        error = std::string("cannot open a socket: ") + std::strerror(errno);
        return false;
    }
    // Several meters may listen to one stream.
    const int one = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const int buffer = 4 << 20;
    // A large receive buffer holds packets while Run sleeps between batches.
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    bool multicast = false;
    if (a.ai_family == AF_INET)
        multicast = IN_MULTICAST(ntohl(reinterpret_cast<sockaddr_in*>(&address)->sin_addr.s_addr));
    else
        multicast = IN6_IS_ADDR_MULTICAST(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr);
    // Binding to the stream's address itself, not to any address, keeps datagrams to other
    // addresses on the same port out.
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), socklen_t(a.ai_addrlen)) != 0)
    {
        error = "cannot listen on " + m_spec.rtp.address + ":" + port + ": " + std::strerror(errno);
        return false;
    }
    // The group is joined on any interface; an IPv6 membership left zeroed does the same.
    if (multicast)
    {
        int ok = 0;
        if (a.ai_family == AF_INET)
        {
            ip_mreq mreq{};
            mreq.imr_multiaddr = reinterpret_cast<sockaddr_in*>(&address)->sin_addr;
            mreq.imr_interface.s_addr = htonl(INADDR_ANY);
            ok = setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq);
        }
        else
        {
            ipv6_mreq mreq{};
            mreq.ipv6mr_multiaddr = reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr;
            ok = setsockopt(m_fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mreq, sizeof mreq);
        }
        if (ok != 0)
        {
            error = "cannot join " + m_spec.rtp.address + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Resolves the stream, opens the pipe and the socket, and waits for the first packet before Run
// starts. The first packet is only polled, not read, so Run still gets it.
bool RtpInput::Start(std::string& error)
{
    if (m_spec.kind == InputKind::SDP || m_spec.kind == InputKind::SAP)
    {
        std::string sdp;
        if (m_spec.kind == InputKind::SDP)
        {
            std::ifstream in(m_spec.device);
            std::stringstream text;
            text << in.rdbuf();
            if (!in)
            {
                error = m_spec.device + ": cannot read the SDP file";
                return false;
            }
            sdp = text.str();
        }
        else
        {
            // Waits up to 10 s for an announcement of the named session, and m_cancel can end the
            // wait early.
            sdp = FindSapSession(m_spec.device, 10000, error, m_cancel);
            if (sdp.empty())
                return false;
        }
        if (!ParseSdp(sdp, m_spec.rtp, error))
        {
            error = m_spec.device + ": " + error;
            return false;
        }
    }
    if (m_spec.rtp.channels < 1 || m_spec.rtp.channels > 64)
    {
        error = "a stream of " + std::to_string(m_spec.rtp.channels) + " channels";
        return false;
    }
    // When pipe2 fails, Open never runs and error is empty, so errno comes from pipe2.
    if (pipe2(m_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0 || !Open(error))
    {
        if (error.empty())
            error = std::strerror(errno);
        return false;
    }
    // Configured before Run starts, since Run pushes into the queue.
    m_queue.Configure(m_spec.rtp.rate, QUEUE_MS);
    // The first packet tells that the stream is there.
    for (int waited = 0;; waited += 200)
    {
        if (Cancelled())
            return false;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 200) > 0)
            break;
        // The check comes after each 200 ms poll, so giving up takes 76 polls, about 15.2 s.
        if (waited >= FIRST_PACKET_MS)
        {
            error = "no packets on " + m_spec.rtp.address + ":" + std::to_string(m_spec.rtp.port) + " within " +
                    std::to_string(FIRST_PACKET_MS / 1000) + " s";
            return false;
        }
    }
    m_started = true;
    m_thread = std::thread([this] { Run(); });
    return true;
}

// The byte in the pipe makes Run's poll return and its loop break. Ending the queue even when no
// thread ran lets a reader waiting on it finish.
void RtpInput::Stop()
{
    if (m_thread.joinable())
    {
        const char c = 0;
        [[maybe_unused]] const ssize_t n = write(m_stopPipe[1], &c, 1);
        m_thread.join();
    }
    m_queue.End({});
}

void RtpInput::Fault(const char* kind, double lostMs, const std::string& text)
{
    // A negative loss is reported as 0 and the rest rounded to whole milliseconds.
    m_queue.Fault({{kind, std::llround(std::max(0.0, lostMs))}, text});
}

void RtpInput::Flush()
{
    // An empty block is never pushed, so Flush may be called before every gap.
    if (m_pending.frames == 0)
        return;
    m_queue.Push(std::move(m_pending));
    m_pending = InputBlock();
}

// Run reads batches until the stop pipe is readable, then pushes what is pending. The 200 ms poll
// timeout lets it reach Take, and stall detection, while no packets come.
void RtpInput::Run()
{
    constexpr unsigned BATCH = 64;
    // At most this many a batch: a flood is read in turns with the stop.
    constexpr unsigned MOST_PACKETS = 4 * BATCH;
    // Room for a jumbo frame; a longer datagram is cut.
    constexpr std::size_t PACKET_BYTES = 9000;
    std::vector<std::uint8_t> buffers(BATCH * PACKET_BYTES);
    mmsghdr messages[BATCH];
    iovec vectors[BATCH];
    std::vector<Received> batch;
    for (;;)
    {
        pollfd p[2] = {{m_fd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        // With no packet the poll returns after 200 ms, and an empty batch still goes to Take so a
        // stall is noticed.
        poll(p, 2, 200);
        if (p[1].revents)
            break;
        // Let packets gather: a few hundred wake-ups a second, not thousands.
        if (p[0].revents)
            std::this_thread::sleep_for(std::chrono::milliseconds(BATCH_MS));
        // One wall time for the whole batch: its audio is taken to end at this moment.
        const double now = WallClockMs();
        batch.clear();
        m_samples.clear();
        for (unsigned taken = 0; taken < MOST_PACKETS;)
        {
            for (unsigned i = 0; i < BATCH; ++i)
            {
                // The headers are set again before each call, since recvmmsg writes message
                // lengths and flags into them.
                vectors[i] = {buffers.data() + i * PACKET_BYTES, PACKET_BYTES};
                messages[i] = {};
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            const int n = recvmmsg(m_fd, messages, BATCH, MSG_DONTWAIT, nullptr);
            if (n <= 0)
                break;
            taken += unsigned(n);
            for (int i = 0; i < n; ++i)
            {
                Received r;
                r.first = m_samples.size();
                r.wallMs = now;
                // A packet that fails to decode leaves m_samples as it was and is not added to the
                // batch.
                if (DecodeRtp(buffers.data() + std::size_t(i) * PACKET_BYTES, messages[i].msg_len, m_spec.rtp,
                              r.header, m_samples))
                    batch.push_back(r);
            }
            // Fewer than a full batch means the socket is empty for now.
            if (n < int(BATCH))
                break;
        }
        // Take returns false when no audio of the sender was taken. A gap over STALL_MS after
        // earlier audio is reported once, and m_stallCredit keeps its length so a later loss or
        // restart does not count it twice.
        if (!Take(batch, now) && m_lastWall > 0.0 && now - m_lastWall > STALL_MS && !m_stalled)
        {
            m_stalled = true;
            m_stallCredit = now - m_lastWall;
            Fault("stall", m_stallCredit, "no audio from the input for " + SecondsText(m_stallCredit));
        }
    }
    Flush();
}

// Takes one batch: chooses the sender, orders its packets from the next timestamp due, and cuts
// the audio into blocks at gaps and at BLOCK_MS. It returns false when the batch has nothing of
// that sender.
bool RtpInput::Take(std::vector<Received>& batch, double now)
{
    const int rate = m_spec.rtp.rate;
    const std::size_t channels = std::size_t(m_spec.rtp.channels);
    // One sender: the one with the most packets when the stream begins, or
    // another once it has been silent for a while (a sender that began
    // again has a source of its own). A stray packet does not take over.
    std::size_t foreign = 0;
    // The sender is chosen again only before sync or after a silence over STALL_MS, and the
    // current one stays if it is still in the batch.
    if (!batch.empty() && (!m_synced || now - m_lastWall > STALL_MS))
    {
        const auto mine = std::find_if(batch.begin(), batch.end(),
                                       [this](const Received& r) { return m_synced && r.header.source == m_source; });
        if (mine == batch.end())
        {
            std::map<std::uint32_t, std::size_t> counts;
            for (const Received& r : batch)
                ++counts[r.header.source];
            // The source with the most packets in this batch wins; on a tie, max_element keeps the
            // first, the smallest source id in map order. With counts A: 3 and B: 5, B is chosen.
            m_source = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                           return a.second < b.second;
                       })->first;
            // Another sender's timestamps say nothing of the time between.
            m_newSource = m_synced;
        }
    }
    const auto others = std::remove_if(batch.begin(), batch.end(),
                                       [this](const Received& r) { return r.header.source != m_source; });
    // remove_if leaves the other senders' packets at the tail, so the distance to the end counts
    // them.
    foreign = std::size_t(batch.end() - others);
    batch.erase(others, batch.end());
    if (foreign > 0 && !m_foreignSaid && m_log)
    {
        m_foreignSaid = true;
        m_log("packets of another sender on the stream's address are left out");
    }
    if (batch.empty())
        return false;

    // The batch's audio length: five 48-frame packets at 48 kHz make 5 ms.
    double batchMs = 0.0;
    for (const Received& r : batch)
        batchMs += 1000.0 * double(r.header.frames) / rate;
    if (!m_synced)
    {
        m_synced = true;
        // In order of their timestamps, the earliest first.
        const std::uint32_t first = batch.front().header.timestamp;
        // Timestamps are compared as signed distances from the first one, so the earliest is found
        // even across the 32-bit wrap.
        m_nextTimestamp = std::min_element(batch.begin(), batch.end(), [first](const Received& a, const Received& b) {
                              return std::int32_t(a.header.timestamp - first) < std::int32_t(b.header.timestamp - first);
                          })->header.timestamp;
        // The batch's audio is taken to end now, so the last audio is counted as having ended
        // batchMs before it.
        m_lastWall = now - batchMs;
    }
    // In order of the samples they carry, counted from the next one due: the
    // timestamps tell an outage of up to a minute from a sender that began
    // again, whatever the packet time, where the 16-bit sequence numbers
    // wrap within 8 s of 125 us packets.
    const std::uint32_t base = m_nextTimestamp;
    // A stable sort keeps duplicates in their arrival order; packets behind the next timestamp
    // come first and are then dropped as late.
    std::stable_sort(batch.begin(), batch.end(), [base](const Received& a, const Received& b) {
        return std::int32_t(a.header.timestamp - base) < std::int32_t(b.header.timestamp - base);
    });
    // At 48 kHz a jump beyond 2,880,000 frames either way is a restart, not a loss.
    const std::int64_t restartFrames = std::int64_t(rate) * RESTART_SECONDS;
    double arrived = 0.0; // audio of the batch before this packet
    unsigned long long lostPackets = 0, latePackets = 0;
    double lostMs = 0.0;
    const bool wasStalled = m_stalled;
    for (const Received& r : batch)
    {
        // The signed 32-bit difference keeps the count right when the timestamp wraps.
        const std::int64_t skipped = std::int32_t(r.header.timestamp - m_nextTimestamp);
        double lost = 0.0;
        if (m_newSource || skipped > restartFrames || skipped < -restartFrames)
        {
            m_newSource = false;
            // A sender that began again: its audio goes on from here, the
            // time between by the wall clock, less what a stall counted.
            lost = std::max(0.0, now - m_lastWall - batchMs);
            const double counted = std::min(lost, m_stallCredit);
            m_stallCredit -= counted;
            Fault("reconnect", lost - counted,
                  "the stream began again, " + SecondsText(lost) + " of audio lost" +
                      (counted > 0.0 ? " (" + SecondsText(counted) + " of it counted with the stall)" : ""));
        }
        else if (skipped < 0)
        {
            // Its samples were due before what was taken already.
            ++latePackets;
            // The packet's samples and its timestamp are skipped, so m_nextTimestamp stays as it
            // was.
            continue;
        }
        else if (skipped > 0)
        {
            lost = 1000.0 * double(skipped) / rate;
            // Example: 96 frames skipped with 48-frame packets count 2 packets, 2 ms at 48 kHz; a
            // gap shorter than a packet still counts one.
            lostPackets += std::max<std::uint64_t>(1, std::uint64_t(std::llround(double(skipped) / r.header.frames)));
            lostMs += lost;
        }
        // A block never spans a gap: the one before it is pushed first, and the new one records
        // the loss before it.
        if (lost > 0.0)
            Flush();
        if (m_pending.frames == 0)
        {
            // The block's first sample is placed back from now by the audio from it to the batch's
            // end: with batchMs 5 and 2 ms already arrived, captureMs is now minus 3.
            m_pending.captureMs = now - (batchMs - arrived);
            m_pending.lostMsBefore = lost;
        }
        const float* s = m_samples.data() + r.first;
        m_pending.samples.insert(m_pending.samples.end(), s, s + r.header.frames * channels);
        m_pending.frames += r.header.frames;
        arrived += 1000.0 * double(r.header.frames) / rate;
        // The next timestamp due follows this packet's frames and wraps with uint32 arithmetic.
        m_nextTimestamp = r.header.timestamp + std::uint32_t(r.header.frames);
        if (1000.0 * double(m_pending.frames) / rate >= BLOCK_MS)
            Flush();
    }
    if (lostPackets > 0)
    {
        // What a stall already counted of the gap is not counted again.
        std::string text = std::to_string(lostPackets) + " RTP packets lost, " + SecondsText(lostMs) + " of audio";
        // Only the part of the stall credit that the loss covers is taken off.
        const double counted = std::min(lostMs, m_stallCredit);
        if (counted > 0.0)
            text += " (" + SecondsText(counted) + " of it counted with the stall)";
        Fault("lost", lostMs - counted, text);
    }
    // The credit is cleared after the first batch with audio, so only the gap right after a stall
    // is discounted.
    m_stallCredit = 0.0;
    if (latePackets > 0)
        Fault("late", 0.0, std::to_string(latePackets) + " RTP packets came too late or twice and were dropped");
    if (wasStalled && m_log)
        m_log("audio again after " + SecondsText(now - batchMs - m_lastWall) + " without");
    m_stalled = false;
    m_lastWall = now;
    return true;
}

namespace
{

// SAP (RFC 2974) announcements: the administrative scope AES67 devices use,
// and the global one.
constexpr int SAP_PORT = 9875;
// Both groups are joined by ListenSap, and a join that fails is ignored.
const char* const SAP_GROUPS[] = {"239.255.255.255", "224.2.127.254"};

// The SDP of one announcement, or empty for a deletion, an encrypted or
// compressed one, or anything else.
std::string SapPayload(const unsigned char* p, std::size_t n)
{
    // The version is the top three bits and must be 1; a packet shorter than 8 bytes is rejected.
    if (n < 8 || (p[0] >> 5) != 1)
        return {};
    const bool ipv6 = p[0] & 0x10;
    const bool deletion = p[0] & 0x04;
    const bool encrypted = p[0] & 0x02;
    const bool compressed = p[0] & 0x01;
    if (deletion || encrypted || compressed)
        return {};
    // Fixed 4 bytes, the originating source (4 bytes for IPv4, 16 for IPv6), then authentication
    // data counted in 32-bit words; IPv4 with none starts at 8.
    std::size_t at = 4 + (ipv6 ? 16 : 4) + std::size_t(p[1]) * 4;
    if (at >= n)
        return {};
    std::string rest(reinterpret_cast<const char*>(p + at), n - at);
    // The payload type is optional; the SDP starts either at once with "v=" or after the NUL
    // ending that type.
    if (rest.compare(0, 2, "v=") != 0)
    {
        // A payload type first: "application/sdp\0".
        const std::size_t nul = rest.find('\0');
        if (nul == std::string::npos || rest.compare(0, nul, "application/sdp") != 0)
            return {};
        rest.erase(0, nul + 1);
    }
    return rest;
}

// Listens on the SAP port with both groups joined, calling each with every SDP until it returns
// true, the time is up or cancel says so. If the socket cannot be opened or bound, it returns at
// once and finds nothing.
template <typename Each> void ListenSap(int waitMs, Each each, const std::function<bool()>& cancel)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(SAP_PORT);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    {
        close(fd);
        return;
    }
    for (const char* group : SAP_GROUPS)
    {
        ip_mreq mreq{};
        inet_pton(AF_INET, group, &mreq.imr_multiaddr);
        mreq.imr_interface.s_addr = htonl(INADDR_ANY);
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    unsigned char packet[2048];
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (cancel && cancel())
            break;
        pollfd p{fd, POLLIN, 0};
        // Polls in slices of at most 200 ms, so cancel is checked that often.
        if (poll(&p, 1, std::min(200, int(left.count()))) <= 0)
            continue;
        const ssize_t n = recv(fd, packet, sizeof packet, 0);
        if (n <= 0)
            continue;
        const std::string sdp = SapPayload(packet, std::size_t(n));
        if (!sdp.empty() && each(sdp))
            break;
    }
    close(fd);
}

} // namespace

std::string FindSapSession(const std::string& name, int waitMs, std::string& error,
                           const std::function<bool()>& cancel)
{
    std::string found;
    // The first announcement whose session name matches ends the wait.
    ListenSap(waitMs, [&](const std::string& sdp) {
        if (SdpSessionName(sdp) != name)
            return false;
        found = sdp;
        return true;
    }, cancel);
    if (found.empty())
        error = "no SAP announcement of a session \"" + name + "\" within " + std::to_string(waitMs / 1000) + " s";
    return found;
}

std::vector<std::pair<std::string, std::string>> ListSapSessions(int waitMs)
{
    std::map<std::string, std::string> sessions;
    // Listens the whole time and keeps the last SDP seen for each name, sorted by name in the map.
    // Announcements without a name are left out.
    ListenSap(waitMs, [&](const std::string& sdp) {
        const std::string name = SdpSessionName(sdp);
        if (!name.empty())
            sessions[name] = sdp;
        return false;
    }, {});
    return {sessions.begin(), sessions.end()};
}
