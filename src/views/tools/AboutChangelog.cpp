#include "views/tools/AboutView.h"

namespace qelt {

namespace {

QList<AboutView::ChangelogEntry> build()
{
    const auto entry = [](const char *version, std::initializer_list<const char *> changes) {
        AboutView::ChangelogEntry out{QString::fromLatin1(version), {}};
        for (const char *change : changes)
            out.changes.append(QString::fromUtf8(change));
        return out;
    };
    return {
        entry("0.4.8",
              {"Session cache management: strip bulky image payloads on save, auto-compact oversized caches, warn "
               "with Compact/Clear",
               "Status footer shows Cache Size with healthy / ok / warn colours",
               "Faster launch (fresh session before bootstrap) and smoother typing (draft no longer redraws the whole "
               "app)",
               "Preferences → General: Compact cache and Clear cache"}),
        entry("0.4.7",
              {"Budget caps now ask before a Judge run, web search or image model while a soft cap is set",
               "The context check offers a new session once per session instead of on every send",
               "Generated images are saved once and shared between sessions",
               "Copy buttons confirm with Copied for a moment"}),
        entry("0.4.6",
              {"Tools flyout slides in beside the chat instead of covering it",
               "Log analysis lists the gateway's recent OpenRouter transactions",
               "Model popularity shows OpenRouter's weekly rankings by token volume",
               "Learning store browser edits classifications and prefer wins",
               "Escape closes the open tool panel"}),
        entry("0.4.5",
              {"Preferences → Appearance: System theme follows macOS light/dark/Auto, plus Ocean, Graphite, Sand, "
               "Dusk, and Midnight",
               "Title-bar QELT wordmark cycles subtle colour, typeface, and flourish animations every minute",
               "Scroll-to-bottom control recentered in the prompt toolbar",
               "Preferences → Subscription: OpenRouter account connection (OAuth sign-in or paste API key)",
               "Preferences opens as an in-window overlay so it stays inside the main QELT frame",
               "Sign in with OpenRouter (OAuth PKCE) provisions a user-controlled key without copy/paste"}),
        entry("0.4.4",
              {"Session history no longer duplicates image turns on launch — client and gateway dedupe restored "
               "transcripts",
               "Toolbar scroll-to-bottom button (↓) next to Web jumps to the latest message"}),
        entry("0.4.3",
              {"Image-generation models return pictures straight into the transcript",
               "Generated images can be copied or saved from their bubble"}),
        entry("0.4.2",
              {"Replies render LaTeX-style math as readable text",
               "ASCII diagrams keep their alignment in a monospaced block"}),
        entry("0.4.1",
              {"Mermaid diagrams in replies render inline",
               "SVG drawings in replies show as pictures",
               "Diagram render errors appear under the diagram instead of a blank box",
               "Code blocks keep their language label and a copy button",
               "Long replies scroll smoothly while they stream",
               "The stop button ends a reply at once and keeps what arrived",
               "Elapsed time shows beside the thinking indicator"}),
        entry("0.4.0",
              {"MCP servers: add remote tools with no, bearer or custom-header authentication",
               "Managed Nmap MCP server runs locally with its own bearer token",
               "Managed Code-Scan MCP server wraps semgrep for static analysis",
               "MCP keys are kept in the system's secret store",
               "Tool calls appear as status lines while a reply streams",
               "/nmap and /codescan start a scan from the prompt",
               "MCP can be switched off in one place"}),
        entry("0.3.29", {"Machine metrics strip shows CPU, memory and disk use in the title bar",
                         "Values of 85% and more turn the danger colour"}),
        entry("0.3.28", {"The status footer shows the app version"}),
        entry("0.3.27", {"Budget caps in US dollars for the session and the day"}),
        entry("0.3.26", {"Local guardrails redact card numbers and SSNs before a prompt leaves the computer"}),
        entry("0.3.25", {"Prompt-injection patterns are blocked before sending",
                         "Guardrail switches live under Preferences → Subscription"}),
        entry("0.3.24", {"The gateway restarts itself after two failed health checks"}),
        entry("0.3.23", {"Sessions sync with the gateway's session store",
                         "Deleted sessions stay deleted on every device"}),
        entry("0.3.22", {"Open last session on startup is now a preference"}),
        entry("0.3.21", {"Session titles come from the first line of the prompt"}),
        entry("0.3.20", {"Search finds sessions by title and message text"}),
        entry("0.3.19", {"/status reports gateway, database and OpenRouter health in the chat",
                         "/help lists every slash command"}),
        entry("0.3.18", {"Slash-command palette completes commands as you type"}),
        entry("0.3.17", {"Prompt history recalls earlier prompts with the arrow keys"}),
        entry("0.3.16", {"Attach files and images to a prompt",
                         "Attachments show as chips you can remove before sending"}),
        entry("0.3.15", {"Web search toggle in the input bar",
                         "Detected category chip shows how the prompt will be routed"}),
        entry("0.3.14", {"Model menu lists your shortlist and the default model"}),
        entry("0.3.13", {"Manual mode keeps the model you picked"}),
        entry("0.3.12", {"Routing analysis sheet explains the chosen model"}),
        entry("0.3.11", {"Confidence index breakdown in the routing sheet",
                         "Category override sends the prompt to another category"}),
        entry("0.3.10", {"Judge cards show each model's answer side by side",
                         "Equivalence Score highlights the best answer"}),
        entry("0.3.9", {"Prefer a Judge winner and the gateway learns from it",
                        "Automatic evaluation runs a prompt set against the router"}),
        entry("0.3.8", {"Cost footer under each reply with tokens and price",
                        "Daily spend survives a restart"}),
        entry("0.3.7", {"OpenRouter pricing refreshes at start-up",
                        "Built-in fallback prices when OpenRouter is unreachable"}),
        entry("0.3.6", {"Model catalog browser with category matching",
                        "Catalog search by name and provider",
                        "Pick a model from the catalog straight into Manual mode"}),
        entry("0.3.5", {"Draft analysis waits for a pause in typing",
                        "Drafts of two characters or fewer are not analysed",
                        "Latency probe of the recommended model"}),
        entry("0.3.4", {"System prompt with an on/off switch",
                        "Default temperature in Preferences"}),
        entry("0.3.3", {"Voze mode starts and supervises the local gateway",
                        "Gateway source folder can be set in Preferences",
                        "An outdated gateway is stopped and relaunched",
                        "Health poll every 20 seconds",
                        "Offline shown only after two failed checks"}),
        entry("0.3.2", {"Streaming replies token by token",
                        "Markdown in replies",
                        "Copy and reuse actions on every bubble",
                        "New session shortcut",
                        "Sidebar of chat sessions",
                        "Status footer with gateway and database state"}),
        entry("0.3.1", {"Prompt grading with clarity, constraints and success criteria",
                        "Rewritten prompt suggestions you can submit"}),
        entry("0.3.0", {"Compare mode, preference learning, Vido / Voze gateway",
                        "Intelligence panel with LLM prompt alternatives"}),
    };
}

} // namespace

const QList<AboutView::ChangelogEntry> &AboutView::changelog()
{
    static const QList<ChangelogEntry> list = build();
    return list;
}

} // namespace qelt
