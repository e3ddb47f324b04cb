// The report's timeline: reads the page's JSON block and draws, per load, a lane per thread on a
// canvas. Only what the view holds is drawn, a pixel column at a time, so that a million calls stay
// quick: calls closer than a pixel are one bar whose count the hover tells.
"use strict";

(function () {
  const data = JSON.parse(document.getElementById("vorn-data").textContent);
  const axisHeight = 26;
  const laneHeight = 30;
  const hoverReach = 4; // pixels either side of the pointer that a hover finds a call in
  const colors = {
    product: "#3b6fd8",
    scripted: "#e08a00",
    dense: "#1f3f86",
    denseScripted: "#9a5a00",
    unmet: "#d00000",
    attach: "#2e9e44",
    detach: "#777777",
    axis: "#555555",
    stripe: "#f4f6fa",
  };

  function element(tag, className, text) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined) made.textContent = text;
    return made;
  }

  function plural(count, word) {
    return count.toLocaleString("en-US") + " " + word + (count === 1 ? "" : "s");
  }

  function formatTime(us) {
    if (Math.abs(us) >= 1e6) return trim(us / 1e6) + " s";
    if (Math.abs(us) >= 1e3) return trim(us / 1e3) + " ms";
    return trim(us) + " µs";
  }

  function trim(value) {
    return String(Number(value.toFixed(3)));
  }

  // The first index whose value is at least value, in a sorted array.
  function lowerBound(values, value) {
    let low = 0;
    let high = values.length;
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (values[middle] < value) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  // Each lane's calls sorted by time, with the count of scripted answers before each, so that any
  // time range's calls and scripted answers are two binary searches away.
  function prepare(load) {
    const calls = load.calls;
    const count = calls.us.length;
    const lanes = load.threads.map((thread) => ({ thread: thread, calls: [] }));
    for (let i = 0; i < count; ++i) lanes[calls.lane[i]].calls.push(i);
    for (const lane of lanes) {
      lane.calls.sort((a, b) => calls.us[a] - calls.us[b] || a - b);
      lane.order = Int32Array.from(lane.calls);
      lane.times = Float64Array.from(lane.calls, (i) => calls.us[i]);
      lane.scriptedBefore = new Int32Array(lane.order.length + 1);
      for (let k = 0; k < lane.order.length; ++k)
        lane.scriptedBefore[k + 1] = lane.scriptedBefore[k] + (calls.rule[lane.order[k]] ? 1 : 0);
      delete lane.calls;
    }
    // The calls the unmet expectations name, by their log lines; the calls are in the log's order. A
    // line that is no call (the detach) marks the load's own line.
    const marked = new Map();
    const markedLines = new Set();
    for (const expectation of load.expectations) {
      if (expectation.verdict !== "unmet") continue;
      for (const shown of expectation.lines) {
        markedLines.add(shown.line);
        const at = lowerBound(calls.line, shown.line);
        if (at < count && calls.line[at] === shown.line) {
          shown.call = at;
          if (!marked.has(at)) marked.set(at, []);
          marked.get(at).push(expectation);
        }
      }
    }
    let end = count ? calls.us[count - 1] : 0;
    for (let i = 0; i < count; ++i) end = Math.max(end, calls.us[i]);
    if (load.detach) end = Math.max(end, load.detach.us);
    for (const line of load.rulesLines) end = Math.max(end, line.us);
    return { load: load, lanes: lanes, marked: marked, markedLines: markedLines, end: end };
  }

  function describeCall(load, i) {
    const calls = load.calls;
    const answer = load.answers[calls.answer[i]];
    const by = calls.rule[i] ? "scripted by rule " + calls.rule[i] : "the product's answer";
    return {
      title:
        load.functions[calls.function[i]] + " on thread " + load.threads[calls.lane[i]] + " at " +
        formatTime(calls.us[i]),
      answer: (answer ? "answered " + answer : "no answer in the log") + ", " + by,
      line: "log line " + calls.line[i] + ": " + calls.text[i],
    };
  }

  function Timeline(section, prepared) {
    const load = prepared.load;
    const view = { from: 0, to: Math.max(prepared.end * 1.02, prepared.end + 10) };
    const whole = { from: view.from, to: view.to };

    const controls = section.appendChild(element("div", "controls"));
    controls.appendChild(element("label", "", "from "));
    const fromInput = controls.appendChild(element("input", "view-from"));
    controls.appendChild(element("label", "", " to "));
    const toInput = controls.appendChild(element("input", "view-to"));
    controls.appendChild(element("span", "", " µs since the load "));
    for (const input of [fromInput, toInput]) {
      input.type = "number";
      input.step = "any";
    }
    const wholeButton = controls.appendChild(element("button", "whole", "whole load"));
    controls.appendChild(
      element("span", "hint", "wheel: zoom · drag: move · click: the call's log line")
    );

    const frame = section.appendChild(element("div", "timeline"));
    const labels = frame.appendChild(element("div", "lane-labels"));
    labels.appendChild(element("div", "axis-spacer"));
    for (const lane of prepared.lanes) {
      const label = labels.appendChild(element("div", "lane-label"));
      label.dataset.thread = lane.thread;
      label.style.height = laneHeight + "px";
      label.appendChild(element("span", "thread", "thread " + lane.thread));
      label.appendChild(element("span", "count", plural(lane.order.length, "call")));
    }
    const canvasBox = frame.appendChild(element("div", "canvas-box"));
    const canvas = canvasBox.appendChild(element("canvas"));
    const tooltip = canvasBox.appendChild(element("div", "tooltip"));
    tooltip.hidden = true;
    const selected = section.appendChild(element("div", "selected", "Click a call to keep its log line here."));

    const height = axisHeight + prepared.lanes.length * laneHeight + 8;
    canvas.style.height = height + "px";
    labels.style.height = height + "px";

    function width() {
      return canvasBox.clientWidth;
    }

    function scale() {
      return (view.to - view.from) / width(); // microseconds per pixel
    }

    function xOf(us) {
      return (us - view.from) / scale();
    }

    function setView(from, to) {
      const span = Math.max(to - from, 1e-3);
      view.from = from;
      view.to = from + span;
      fromInput.value = trim(view.from);
      toInput.value = trim(view.to);
      draw();
    }

    function drawAxis(context, pixels) {
      const span = view.to - view.from;
      const rough = span / Math.max(pixels / 110, 1);
      const power = Math.pow(10, Math.floor(Math.log10(rough)));
      const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= rough);
      context.fillStyle = colors.axis;
      context.strokeStyle = "#dddddd";
      context.font = "11px sans-serif";
      context.textBaseline = "top";
      for (let t = Math.ceil(view.from / step) * step; t <= view.to; t += step) {
        const x = Math.round(xOf(t)) + 0.5;
        context.beginPath();
        context.moveTo(x, axisHeight - 6);
        context.lineTo(x, height);
        context.stroke();
        context.fillText(formatTime(t), x + 3, 4);
      }
    }

    function drawLoadLine(context, mark, color, name) {
      if (!mark) return;
      if (prepared.markedLines.has(mark.line)) color = colors.unmet;
      const x = Math.round(xOf(mark.us)) + 0.5;
      if (x < -1 || x > width() + 1) return;
      context.strokeStyle = color;
      context.lineWidth = 2;
      context.beginPath();
      context.moveTo(x, axisHeight - 10);
      context.lineTo(x, height);
      context.stroke();
      context.lineWidth = 1;
      context.fillStyle = color;
      const labelWidth = context.measureText(name).width;
      context.fillText(name, x + 3 + labelWidth > width() ? x - 3 - labelWidth : x + 3, axisHeight - 12);
    }

    // The lane's calls in view, a group per pixel column: [pixel, count, scripted, first index].
    function groupsOf(lane) {
      const times = lane.times;
      const perPixel = scale();
      const groups = [];
      let i = lowerBound(times, view.from - perPixel);
      const end = lowerBound(times, view.to + perPixel);
      while (i < end) {
        const pixel = Math.floor((times[i] - view.from) / perPixel);
        let next = lowerBound(times, view.from + (pixel + 1) * perPixel);
        if (next <= i) next = i + 1; // rounding at a column's edge
        groups.push([pixel, next - i, lane.scriptedBefore[next] - lane.scriptedBefore[i], i]);
        i = next;
      }
      return groups;
    }

    // A call alone in its column is a box in its answer's colour, named where the next call leaves
    // room; several calls are one bar, taller the more it holds against the fullest column in view,
    // with counts above the bars at intervals.
    function drawLane(context, lane, top, groups, mostInColumn) {
      const calls = load.calls;
      const times = lane.times;
      const perPixel = scale();
      const boxTop = top + 6;
      const boxHeight = laneHeight - 10;
      const barRoom = boxHeight - 9; // below the counts
      for (const [pixel, count, scripted, i] of groups) {
        if (count === 1) {
          const call = lane.order[i];
          context.fillStyle = calls.rule[call] ? colors.scripted : colors.product;
          context.fillRect(pixel - 1, boxTop, 3, boxHeight);
          const name = load.functions[calls.function[call]];
          const room = (i + 1 < times.length ? (times[i + 1] - view.from) / perPixel : Infinity) - pixel;
          if (room > 12 + name.length * 6 && context.measureText(name).width + 8 < room) {
            context.fillStyle = colors.axis;
            context.fillText(name, pixel + 4, boxTop + 1);
          }
        } else {
          const barHeight = 3 + (barRoom - 3) * (Math.log2(count) / Math.log2(Math.max(mostInColumn, 2)));
          context.fillStyle = scripted ? colors.denseScripted : colors.dense;
          context.fillRect(pixel, top + laneHeight - 4 - barHeight, 1, barHeight);
        }
      }
      context.fillStyle = colors.axis;
      let lastLabel = -Infinity;
      for (const [pixel, count] of groups)
        if (count > 1 && pixel - lastLabel > 48) {
          context.fillText(count.toLocaleString("en-US"), pixel + 2, top + 1);
          lastLabel = pixel;
        }
    }

    function drawMarks(context) {
      for (const [call] of prepared.marked) {
        const x = Math.floor(xOf(load.calls.us[call]));
        if (x < -4 || x > width() + 4) continue;
        const top = axisHeight + load.calls.lane[call] * laneHeight;
        context.fillStyle = colors.unmet;
        context.fillRect(x - 2, top + 6, 5, laneHeight - 10);
        context.beginPath();
        context.moveTo(x - 5, top);
        context.lineTo(x + 6, top);
        context.lineTo(x + 0.5, top + 6);
        context.closePath();
        context.fill();
      }
    }

    function draw() {
      const pixels = width();
      const ratio = window.devicePixelRatio || 1;
      canvas.width = Math.round(pixels * ratio);
      canvas.height = Math.round(height * ratio);
      canvas.style.width = pixels + "px";
      const context = canvas.getContext("2d");
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      context.clearRect(0, 0, pixels, height);
      prepared.lanes.forEach((lane, k) => {
        if (k % 2 === 0) {
          context.fillStyle = colors.stripe;
          context.fillRect(0, axisHeight + k * laneHeight, pixels, laneHeight);
        }
      });
      drawAxis(context, pixels);
      drawLoadLine(context, load.attach, colors.attach, "attach");
      drawLoadLine(context, load.detach, colors.detach, "detach");
      context.font = "10px sans-serif";
      const groups = prepared.lanes.map(groupsOf);
      let mostInColumn = 1;
      for (const laneGroups of groups) for (const group of laneGroups) mostInColumn = Math.max(mostInColumn, group[1]);
      prepared.lanes.forEach((lane, k) =>
        drawLane(context, lane, axisHeight + k * laneHeight, groups[k], mostInColumn)
      );
      drawMarks(context);
    }

    // The calls within reach of a point: the nearest, and how many there are.
    function callsAt(x, y) {
      const k = Math.floor((y - axisHeight) / laneHeight);
      if (k < 0 || k >= prepared.lanes.length) return null;
      const lane = prepared.lanes[k];
      const t = view.from + x * scale();
      const reach = hoverReach * scale();
      const low = lowerBound(lane.times, t - reach);
      const high = lowerBound(lane.times, t + reach + 1e-9);
      if (high <= low) return null;
      // The nearest call; a marked one before others, since its red mark is what draws the pointer.
      let nearest = low;
      const better = (j) =>
        prepared.marked.has(lane.order[j]) !== prepared.marked.has(lane.order[nearest])
          ? prepared.marked.has(lane.order[j])
          : Math.abs(lane.times[j] - t) < Math.abs(lane.times[nearest] - t);
      for (let j = low + 1; j < high && j < low + 64; ++j) if (better(j)) nearest = j;
      const scripted = lane.scriptedBefore[high] - lane.scriptedBefore[low];
      return { call: lane.order[nearest], count: high - low, scripted: scripted };
    }

    function show(target, found) {
      target.replaceChildren();
      const text = describeCall(load, found.call);
      target.appendChild(element("div", "call-title", text.title));
      target.appendChild(element("div", "call-answer", text.answer));
      target.appendChild(element("div", "call-line", text.line));
      for (const expectation of prepared.marked.get(found.call) || [])
        target.appendChild(element("div", "call-unmet", "unmet: " + expectation.description));
      if (found.count > 1)
        target.appendChild(
          element(
            "div",
            "call-count",
            plural(found.count, "call") + " here (" + found.scripted + " scripted): zoom in to tell them apart"
          )
        );
    }

    function pointer(event) {
      const box = canvas.getBoundingClientRect();
      return { x: event.clientX - box.left, y: event.clientY - box.top };
    }

    let drag = null;
    canvas.addEventListener("mousemove", (event) => {
      const at = pointer(event);
      if (drag) {
        const shift = (at.x - drag.x) * drag.scale;
        if (Math.abs(at.x - drag.x) > 2) drag.moved = true;
        setView(drag.from - shift, drag.to - shift);
        return;
      }
      const found = callsAt(at.x, at.y);
      tooltip.hidden = !found;
      if (!found) return;
      show(tooltip, found);
      tooltip.style.left = Math.min(at.x + 12, Math.max(width() - 420, 0)) + "px";
      // Below the lanes when they end near the pointer, so that it hides none of their calls.
      const lanesEnd = axisHeight + prepared.lanes.length * laneHeight;
      tooltip.style.top = (lanesEnd - at.y < 200 ? lanesEnd + 4 : at.y + 14) + "px";
    });
    canvas.addEventListener("mouseleave", () => {
      tooltip.hidden = true;
      drag = null;
    });
    canvas.addEventListener("mousedown", (event) => {
      const at = pointer(event);
      drag = { x: at.x, from: view.from, to: view.to, scale: scale(), moved: false };
    });
    canvas.addEventListener("mouseup", (event) => {
      const moved = drag && drag.moved;
      drag = null;
      if (moved) return;
      const at = pointer(event);
      const found = callsAt(at.x, at.y);
      if (!found) return;
      show(selected, found);
      if (found.count > 1) {
        const t = view.from + at.x * scale();
        const span = (view.to - view.from) / 10;
        setView(t - span / 2, t + span / 2);
      }
    });
    canvas.addEventListener(
      "wheel",
      (event) => {
        event.preventDefault();
        const at = pointer(event);
        const t = view.from + at.x * scale();
        const factor = Math.pow(1.2, event.deltaY / 100);
        setView(t - (t - view.from) * factor, t + (view.to - t) * factor);
      },
      { passive: false }
    );
    for (const input of [fromInput, toInput])
      input.addEventListener("change", () => {
        const from = Number(fromInput.value);
        const to = Number(toInput.value);
        if (Number.isFinite(from) && Number.isFinite(to) && to > from) setView(from, to);
        else setView(view.from, view.to);
      });
    wholeButton.addEventListener("click", () => setView(whole.from, whole.to));
    window.addEventListener("resize", draw);

    setView(view.from, view.to);
    return {
      // Brings a time into view, centred; for a call, keeps its log line below the timeline.
      focus(t, call) {
        const span = Math.min(view.to - view.from, Math.max(prepared.end / 20, 100));
        setView(t - span / 2, t + span / 2);
        if (call !== undefined) show(selected, { call: call, count: 1, scripted: 0 });
        section.scrollIntoView({ block: "nearest" });
      },
    };
  }

  function endLine(load) {
    if (!load.detach) return load.end || "no unload in the log";
    return load.end + " (log line " + load.detach.line + ")";
  }

  function loadSection(load) {
    const prepared = prepare(load);
    const section = document.body.appendChild(element("section", "load"));
    section.id = "load-" + load.number;
    section.appendChild(
      element(
        "h2",
        "",
        "Load " + load.number + " (log line " + load.attach.line + ")" +
          (load.process ? ", process " + load.process : "")
      )
    );
    section.appendChild(
      element(
        "p",
        "load-facts",
        plural(load.calls.us.length, "call") + " on " + plural(load.threads.length, "thread") +
          ", attached at " + formatTime(load.attach.us) + ", " + endLine(load)
      )
    );

    const verdicts = section.appendChild(element("ul", "expectations"));
    const focusers = [];
    for (const expectation of load.expectations) {
      const item = verdicts.appendChild(element("li", "expectation " + expectation.verdict.replace(" ", "-")));
      item.appendChild(element("span", "verdict", expectation.verdict.toUpperCase()));
      item.appendChild(element("span", "description", expectation.description));
      if (expectation.why) item.appendChild(element("div", "why", expectation.why));
      for (const shown of expectation.lines) {
        const line = item.appendChild(element("div", "evidence", "log line " + shown.line + ": " + shown.text));
        const at =
          shown.call !== undefined ? load.calls.us[shown.call]
          : load.detach && shown.line === load.detach.line ? load.detach.us
          : undefined;
        if (at !== undefined) {
          line.classList.add("to-call");
          line.title = "show it in the timeline";
          focusers.push({ node: line, at: at, call: shown.call });
        }
      }
    }
    if (!load.expectations.length) verdicts.appendChild(element("li", "expectation", "no expectation judged"));

    const rules = section.appendChild(element("details", "rules"));
    rules.appendChild(element("summary", "", "Rules in force: " + (load.rulesPath || "no rules file")));
    if (load.rulesText) rules.appendChild(element("pre", "rules-text", load.rulesText));
    for (const line of load.rulesLines)
      rules.appendChild(element("div", "rules-line", "log line " + line.line + ": " + line.text));

    const timeline = Timeline(section, prepared);
    for (const focuser of focusers)
      focuser.node.addEventListener("click", () => timeline.focus(focuser.at, focuser.call));
  }

  function summary() {
    const header = document.body.appendChild(element("header"));
    header.appendChild(element("h1", "", "VORN trace log"));
    header.appendChild(element("p", "log-path", data.log));
    const counts = { met: 0, unmet: 0, "not judged": 0 };
    let calls = 0;
    for (const load of data.loads) {
      calls += load.calls.us.length;
      for (const expectation of load.expectations) counts[expectation.verdict] += 1;
    }
    header.appendChild(
      element(
        "p",
        "totals" + (counts.unmet || counts["not judged"] ? " failing" : ""),
        plural(data.loads.length, "load") + ", " + plural(calls, "call") + "; expectations: " + counts.unmet +
          " unmet, " + counts["not judged"] + " not judged, " + counts.met + " met"
      )
    );
    const legend = header.appendChild(element("p", "legend"));
    for (const [name, text] of [
      ["product", "the product's answer"],
      ["scripted", "an answer scripted by a rule"],
      ["dense", "several calls within a pixel (hover: how many)"],
      ["unmet", "a call that shows an unmet expectation"],
      ["attach", "attach"],
      ["detach", "detach"],
    ]) {
      const swatch = legend.appendChild(element("span", "swatch"));
      swatch.style.background = colors[name];
      legend.appendChild(element("span", "legend-text", text));
    }
    document.title = "VORN trace: " + data.log;
  }

  summary();
  for (const load of data.loads) loadSection(load);
  if (!data.loads.length) document.body.appendChild(element("p", "", "The log holds no load of the trace build."));
})();
