/*
 * Maps each exact request path of the built-in pages, scripts and stylesheet to its embedded
 * bytes, size and content type; FindWebAsset scans the table and returns null for any other path.
 */
#include "web/WebAssets.h"

#include "ldfwebpages_data.h"

namespace
{

const WebAsset ASSETS[] = {
    {"/", webpages::overview_html, &webpages::overview_html_size, "text/html; charset=utf-8"},
    {"/day", webpages::day_html, &webpages::day_html_size, "text/html; charset=utf-8"},
    {"/static/app.css", webpages::app_css, &webpages::app_css_size, "text/css; charset=utf-8"},
    {"/static/common.js", webpages::common_js, &webpages::common_js_size, "text/javascript; charset=utf-8"},
    {"/static/overview.js", webpages::overview_js, &webpages::overview_js_size, "text/javascript; charset=utf-8"},
    {"/static/day.js", webpages::day_js, &webpages::day_js_size, "text/javascript; charset=utf-8"},
};

} // namespace

const WebAsset* FindWebAsset(const std::string& path)
{
    // Exact match only: "/day/" or "/static/app.css?x" finds nothing.
    for (const WebAsset& a : ASSETS)
        if (path == a.path)
            return &a;
    return nullptr;
}
