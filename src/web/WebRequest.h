#pragma once
// A request as the web view's routes see it and the answer they give: no
// HTTP library in sight, so that routes are plain functions.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct WebRequest
{
    std::string path;
    std::map<std::string, std::string> query;
    std::string peer;
    // The query value, or `fallback` when absent.
    std::string Get(const std::string& key, const std::string& fallback = {}) const;
};

struct WebReply
{
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    // Download name: sent as an attachment.
    std::string attachment;
    // Serve this file of the log directory (found by listing) instead of body.
    std::string filePath;
    // Scripts allowed and styles from the page itself only, unless relaxed
    // for a page whose styles are inline (the report).
    bool inlineStyles = false;
    // Further headers (name, value).
    std::vector<std::pair<std::string, std::string>> headers;

    static WebReply Text(std::string body, std::string type = "text/plain; charset=utf-8");
    static WebReply Json(std::string body);
    static WebReply Error(int status, const std::string& message);
};

using WebHandler = std::function<WebReply(const WebRequest&)>;
