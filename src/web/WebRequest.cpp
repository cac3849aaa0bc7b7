/*
 * Builds the replies that routes return: plain text, JSON, and errors as a JSON object carrying
 * their own status in place of the default 200.
 */
#include "web/WebRequest.h"

#include "core/RangeExport.h"

std::string WebRequest::Get(const std::string& key, const std::string& fallback) const
{
    const auto it = query.find(key);
    return it == query.end() ? fallback : it->second;
}

WebReply WebReply::Text(std::string body, std::string type)
{
    WebReply r;
    r.body = std::move(body);
    r.contentType = std::move(type);
    return r;
}

WebReply WebReply::Json(std::string body)
{
    return Text(std::move(body), "application/json");
}

WebReply WebReply::Error(int status, const std::string& message)
{
    // Json sets the content type, so only the status needs changing afterwards.
    WebReply r = Json("{\"error\": " + JsonString(message) + "}\n");
    r.status = status;
    return r;
}
