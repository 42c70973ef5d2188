import Foundation

/// Reads a JSON-lines transcript and keeps the messages it understands.
struct TranscriptReader {
    enum ReadError: Error, CustomStringConvertible {
        case unreadable(URL, underlying: Error)
        case tooLarge(Int)

        var description: String {
            switch self {
            case let .unreadable(url, underlying):
                return "cannot read \(url.path): \(underlying.localizedDescription)"
            case let .tooLarge(size):
                return "file of \(size) bytes is too large"
            }
        }
    }

    struct Message: Decodable, Hashable {
        let uuid: String
        let role: String
        let text: String?
        let timestamp: Date?
    }

    static let maxBytes = 512 * 1024 * 1024
    private let decoder: JSONDecoder = {
        let decoder = JSONDecoder()
        decoder.dateDecodingStrategy = .iso8601
        return decoder
    }()

    let url: URL
    private(set) var skipped = 0

    init(url: URL) {
        self.url = url
    }

    mutating func read() throws -> [Message] {
        let data: Data
        do {
            data = try Data(contentsOf: url, options: .mappedIfSafe)
        } catch {
            throw ReadError.unreadable(url, underlying: error)
        }
        guard data.count <= Self.maxBytes else { throw ReadError.tooLarge(data.count) }
        var messages: [Message] = []
        var seen = Set<String>()
        for line in data.split(separator: UInt8(ascii: "\n")) where !line.isEmpty {
            // A torn last line is normal while the agent is still writing.
            guard let message = try? decoder.decode(Message.self, from: Data(line)) else {
                skipped += 1
                continue
            }
            if seen.insert(message.uuid).inserted {
                messages.append(message)
            }
        }
        return messages.sorted { ($0.timestamp ?? .distantPast) < ($1.timestamp ?? .distantPast) }
    }
}

extension Array where Element == TranscriptReader.Message {
    func titles(limit: Int = 3) -> [String] {
        compactMap { $0.role == "user" ? $0.text?.prefix(80).description : nil }
            .prefix(limit)
            .map { $0.trimmingCharacters(in: .whitespacesAndNewlines) }
    }
}
