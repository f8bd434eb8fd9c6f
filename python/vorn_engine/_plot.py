"""Pictures of query results, drawn from the numbers each result keeps beside its text.

matplotlib is imported only when a picture is asked for, and figures are drawn on the Agg
canvas directly, so no interactive backend or global pyplot state is involved.
"""

import io

_SORTED_BARS = {
    # kind: (label key, value key, axis label)
    "rank": ("labels", "entropy", "entropy (bits)"),
    "correlations": ("labels", "mi", "mutual information (bits)"),
    "explain": ("variables", "jsd", "JSD"),
    "nearest": ("labels", "distance", None),
}

PLOTTED_KINDS = ("show", "compare", "compare_across", "track", "pairwise") + tuple(_SORTED_BARS)

_REFERENCE_COLOR = "#4c72b0"
_CURRENT_COLOR = "#dd8452"
_EVENT_COLOR = "#c44e52"


def new_figure(width=7.0, height=4.0):
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    fig = Figure(figsize=(width, height), layout="constrained")
    FigureCanvasAgg(fig)
    return fig


def _shares(counts):
    total = sum(counts)
    return [c / total if total else 0.0 for c in counts]


def _draw_show(ax, n):
    probabilities = n["probabilities"]
    if n["representation"] == "histogram":
        lower, upper = n["lower"], n["upper"]
        ax.bar(lower, probabilities, width=[u - l for l, u in zip(lower, upper)], align="edge",
               color=_REFERENCE_COLOR, edgecolor="white")
        edges = sorted(set(lower) | set(upper))
        if len(edges) <= 21:
            ax.set_xticks(edges)
        ax.set_xlabel(n["variable"])
    else:
        ax.bar(range(len(probabilities)), probabilities, color=_REFERENCE_COLOR)
        ax.set_xticks(range(len(probabilities)), n["labels"], rotation=45, ha="right")
    ax.set_ylabel("probability")
    ax.set_title("%s: entropy %.4f bits, %d samples" % (n["variable"], n["entropy"],
                                                       n["samples"]))


def compare_title(n):
    return "%s: JSD %.4f  PSI %.4f  Hellinger %.4f" % (n["variable"], n["jsd"], n["psi"],
                                                      n["hellinger"])


def draw_compare(ax, n, label_a=None, label_b=None):
    """Both sides of a COMPARE overlaid on `ax`, as shares of their own totals."""
    label_a = label_a or n["a"]
    label_b = label_b or n["b"]
    if n.get("representation") == "histogram":
        ax.stairs(_shares(n["counts_a"]), n["edges_a"], fill=True, alpha=0.45,
                  color=_REFERENCE_COLOR, label=label_a)
        ax.stairs(_shares(n["counts_b"]), n["edges_b"], fill=True, alpha=0.45,
                  color=_CURRENT_COLOR, label=label_b)
        ax.set_xlabel(n["variable"])
    elif n.get("representation") == "categorical":
        names = list(n["categories_a"])
        names += [c for c in n["categories_b"] if c not in names]
        share_a = dict(zip(n["categories_a"], _shares(n["counts_a"])))
        share_b = dict(zip(n["categories_b"], _shares(n["counts_b"])))
        x = list(range(len(names)))
        ax.bar([i - 0.2 for i in x], [share_a.get(c, 0.0) for c in names], width=0.4,
               color=_REFERENCE_COLOR, label=label_a)
        ax.bar([i + 0.2 for i in x], [share_b.get(c, 0.0) for c in names], width=0.4,
               color=_CURRENT_COLOR, label=label_b)
        ax.set_xticks(x, names, rotation=45, ha="right")
    else:
        raise ValueError("this comparison kept no distributions to draw")
    ax.set_ylabel("share")
    ax.legend()
    ax.set_title(compare_title(n))


def draw_track(ax, n):
    """The drift between consecutive time values, the outlier threshold and the flagged events."""
    labels, drift = n["labels"], n["drift"]
    # drift[j] is the change from labels[j] to labels[j + 1]; it is drawn at the later one.
    x = list(range(1, len(drift) + 1))
    ax.plot(x, drift, marker="o", color=_REFERENCE_COLOR, label="drift (JSD)")
    if "threshold" in n:
        ax.axhline(n["threshold"], color="grey", linestyle="--",
                   label="threshold %.4f" % n["threshold"])
    position = {label: i for i, label in enumerate(labels)}
    events = [(position[t], jsd) for t, jsd in zip(n["event_to"], n["event_jsd"])
              if t in position]
    if events:
        ax.scatter([e[0] for e in events], [e[1] for e in events], s=90, zorder=3,
                   color=_EVENT_COLOR, label="flagged")
    ax.set_xticks(range(len(labels)), labels, rotation=45, ha="right")
    ax.set_xlim(-0.5, max(len(labels) - 0.5, 0.5))
    ax.set_ylabel("JSD from previous")
    ax.set_title("%s: drift over time" % n.get("variable", ""))
    ax.legend()


def _draw_pairwise(fig, ax, n):
    labels = n["labels"]
    size = len(labels)
    m = n["matrix"]
    grid = [[m[i * size + j] if i != j else float("nan") for j in range(size)]
            for i in range(size)]
    image = ax.imshow(grid, cmap="viridis")
    fig.colorbar(image, ax=ax, label=n["metric"].upper())
    ax.set_xticks(range(size), labels, rotation=45, ha="right")
    ax.set_yticks(range(size), labels)
    ax.set_title("%s across %s" % (n["variable"], n["dimension"]))


def _draw_sorted_bars(ax, labels, values, xlabel, title):
    pairs = sorted(zip(values, labels), key=lambda p: p[0] if p[0] == p[0] else float("-inf"))
    ax.barh([p[1] for p in pairs], [p[0] for p in pairs], color=_REFERENCE_COLOR)
    if xlabel:
        ax.set_xlabel(xlabel)
    ax.set_title(title)


def plot(result):
    n = result.numbers
    kind = n["kind"]
    if kind not in PLOTTED_KINDS:
        raise ValueError("a %s result has no picture; plot() draws the results of %s" % (
            kind.upper() or "hand-made", ", ".join(k.upper() for k in PLOTTED_KINDS)))
    fig = new_figure()
    ax = fig.add_subplot()
    if kind == "show":
        _draw_show(ax, n)
    elif kind == "compare":
        draw_compare(ax, n)
    elif kind == "track":
        draw_track(ax, n)
    elif kind == "pairwise":
        _draw_pairwise(fig, ax, n)
    elif kind == "compare_across":
        labels = ["%s vs %s" % p for p in zip(n["value_a"], n["value_b"])]
        _draw_sorted_bars(ax, labels, n["jsd"], "JSD",
                          "%s across %s" % (n["variable"], n["dimension"]))
    else:
        label_key, value_key, xlabel = _SORTED_BARS[kind]
        if kind == "nearest":
            xlabel = n["metric"]
        _draw_sorted_bars(ax, n[label_key], n[value_key], xlabel, kind.upper())
    return fig


def figure_bytes(fig, fmt):
    buffer = io.BytesIO()
    fig.savefig(buffer, format=fmt)
    return buffer.getvalue()


def _repr_png_(result):
    if result.numbers["kind"] not in PLOTTED_KINDS:
        return None
    try:
        fig = plot(result)
    except ImportError:
        return None
    return figure_bytes(fig, "png")
