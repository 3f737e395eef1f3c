"""The crowd example from Python: the answers as a data frame, the model
fitted over them, and its accuracy against the true classes."""

import pathlib

import pandas as pd

import ibcc

here = pathlib.Path(__file__).resolve().parent
answers = pd.read_csv(here / "answers.csv")  # item, source, label
truth = pd.read_csv(here / "gold.csv").set_index("item")["class"]

model = ibcc.IBCC().fit(answers)
correct = int((model.labels_.loc[truth.index] == truth).sum())
print(f"accuracy:     {correct / len(truth):.4f}  ({correct} of {len(truth)} correct)")
print("least reliable workers:", ", ".join(f"{w} {s:.2f}" for w, s in model.skills_.nsmallest(3).items()))
